#pragma once
// What a record reader carries while it walks a tree: how deep it is, where it is (for the error
// text) and the first error.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doc/json.hpp"

namespace norvale::policy::doc {

class ReadContext {
public:
    // Enters one more level of a read array or object (`value`); past kMaxReadDepth it fails.
    bool enter(const Json& value);
    void leave() { --depth_; }
    int depth() const { return depth_; }

    // Where the reader is, for error texts: "rules[2].matchers".
    void push_key(std::string_view key) { path_.push_back({key, 0, false}); }
    void push_index(std::size_t index) { path_.push_back({{}, index, true}); }
    void pop() { path_.pop_back(); }

    // Records the failure with the current location and returns false, so readers can
    // `return ctx.fail(...)`. `value` is the value found faulty (for a missing key, its object);
    // `member` the position of the faulty key among the object's members, for a repeated key.
    bool fail(const Json& value, std::string_view message);
    bool fail(const Json& object, std::size_t member, std::string_view message);
    // "invalid type: <what the value is>, expected <expected>".
    bool invalid_type(const Json& got, std::string_view expected);

    std::string take_error() { return std::move(error_); }

    // A reader given a tree it owns, and throws away once read, may move texts and sub-documents out
    // of it instead of copying them. Texts are moved at once: the tree keeps its shape, so a later
    // failure still finds its place in the text. Sub-documents are moved only by `finish_taking`,
    // once the whole record has read.
    void allow_taking() { may_take_ = true; }
    bool may_take() const { return may_take_; }
    // Moves `from` into `to` (normalized as `normalized_value` would copy it) at `finish_taking`.
    // `to` must stay in place until then, as it does: list readers reserve their whole length first.
    void take_later(const Json& from, Json& to) { taken_.emplace_back(&from, &to); }
    void finish_taking();

    // Where the first failure lies in the tree: the faulty value, and the faulty key's member
    // position when a key is at fault (kNoMember otherwise).
    static constexpr std::size_t kNoMember = static_cast<std::size_t>(-1);
    const Json* failed_value() const { return failed_value_; }
    std::size_t failed_member() const { return failed_member_; }

private:
    struct Segment {
        std::string_view key;
        std::size_t index;
        bool is_index;
    };

    bool record(std::string_view message);

    int depth_ = 0;
    bool may_take_ = false;
    std::vector<std::pair<const Json*, Json*>> taken_;
    std::vector<Segment> path_;
    std::string error_;
    const Json* failed_value_ = nullptr;
    std::size_t failed_member_ = kNoMember;
};

// How an error text names a JSON value: null, boolean `true`, integer `5`, string "x", sequence, map.
std::string describe_value(const Json& value);

}  // namespace norvale::policy::doc
