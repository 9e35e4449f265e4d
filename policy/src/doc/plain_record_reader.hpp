#pragma once
// Reading a record straight from text of the plain form (see norvale/json_reading/plain_scanner.hpp),
// without building a tree first: what the engine's own peers send, and what its own export writes.
//
// The reader follows the record rules of record.hpp for what it accepts and gives exactly the
// record the tree reader would. It declines everything else, and then the caller reads the text
// again through the tree, which words any error: a text of another form (escapes, bytes beyond
// ASCII, fractions), a record in its array form, an enumeration in its object form, a declared key
// given twice, a missing required field, a value of the wrong type or out of range, nesting beyond
// the read limit, or anything but whitespace after the value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "doc/json.hpp"
#include "doc/record.hpp"

namespace norvale::policy::doc {

// A position in plain-form text, with the helpers the record reader needs.
class PlainCursor {
public:
    explicit PlainCursor(std::string_view text) : text_(text) {}

    void blanks() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }
    // True, and steps over it, when `c` is the next character after blanks.
    bool take(char c) {
        blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // The next character after blanks; '\0' at the end.
    char next() {
        blanks();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    bool at_end() {
        blanks();
        return pos_ == text_.size();
    }
    // The text from the cursor on.
    std::string_view rest() const { return text_.substr(pos_); }

    // A string of printable ASCII without escapes; the view points into the text.
    bool string(std::string_view& out);
    // True, and steps over it, when the next string is exactly `plain` (printable ASCII without
    // quote or backslash), as string() would read it.
    bool take_string(std::string_view plain) {
        blanks();
        const std::size_t end = pos_ + 1 + plain.size();
        if (end >= text_.size() || text_[pos_] != '"' || text_[end] != '"' ||
            text_.compare(pos_ + 1, plain.size(), plain) != 0) {
            return false;
        }
        pos_ = end + 1;
        return true;
    }
    bool literal(std::string_view word);
    // An integer of at most 18 digits, no leading zero, no fraction or exponent, not "-0".
    bool integer(bool& negative, std::uint64_t& magnitude);
    // Steps over one plain-form value of any nesting, checking its form; `levels` (when given)
    // receives its levels of array and object nesting (a scalar has 0).
    bool skip_value(int* levels = nullptr);
    // Steps over one plain-form value and returns its text and levels of nesting.
    bool value_text(std::string_view& out, int& levels) {
        blanks();
        const std::size_t begin = pos_;
        if (!skip_value(&levels)) return false;
        out = text_.substr(begin, pos_ - begin);
        return true;
    }

    // Read arrays and objects nest at most kMaxReadDepth levels, as for the tree reader.
    bool enter() { return ++depth_ <= kMaxReadDepth; }
    void leave() { --depth_; }
    int depth() const { return depth_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// How one field type is read from plain text; false declines. A type without a reader of its own
// always declines.
template <class T>
struct PlainCodec {
    static bool read(PlainCursor&, T&) { return false; }
};

template <>
struct PlainCodec<bool> {
    static bool read(PlainCursor& in, bool& out) {
        const char c = in.next();
        if (c == 't' && in.literal("true")) {
            out = true;
            return true;
        }
        if (c == 'f' && in.literal("false")) {
            out = false;
            return true;
        }
        return false;
    }
};

template <>
struct PlainCodec<std::string> {
    static bool read(PlainCursor& in, std::string& out) {
        std::string_view text;
        if (!in.string(text)) return false;
        out.assign(text);
        return true;
    }
};

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct PlainCodec<I> {
    static bool read(PlainCursor& in, I& out) {
        bool negative = false;
        std::uint64_t magnitude = 0;
        if (!in.integer(negative, magnitude)) return false;
        if (negative) {
            const auto value = -static_cast<std::int64_t>(magnitude);
            if (!std::in_range<I>(value)) return false;
            out = static_cast<I>(value);
        } else {
            if (!std::in_range<I>(magnitude)) return false;
            out = static_cast<I>(magnitude);
        }
        return true;
    }
};

template <>
struct PlainCodec<double> {
    static bool read(PlainCursor& in, double& out) {
        bool negative = false;
        std::uint64_t magnitude = 0;
        if (!in.integer(negative, magnitude)) return false;
        // As the tree holds it: a signed integer when negative, else an unsigned one.
        out = negative ? static_cast<double>(-static_cast<std::int64_t>(magnitude)) : static_cast<double>(magnitude);
        return true;
    }
};

// A sub-document: its text is parsed as a value, which resolves repeated keys and sorts them as the
// tree reader's copy does.
template <>
struct PlainCodec<Json> {
    static bool read(PlainCursor& in, Json& out) {
        std::string_view text;
        int levels = 0;
        if (!in.value_text(text, levels) || in.depth() + levels > kMaxReadDepth) return false;
        auto value = parse_value(text);
        if (!value) return false;
        out = std::move(*value);
        return true;
    }
};

template <class T>
struct PlainCodec<std::optional<T>> {
    static bool read(PlainCursor& in, std::optional<T>& out) {
        if (in.next() == 'n') {
            if (!in.literal("null")) return false;
            out.reset();
            return true;
        }
        return PlainCodec<T>::read(in, out.emplace());
    }
};

template <class T>
struct PlainCodec<std::vector<T>> {
    static bool read(PlainCursor& in, std::vector<T>& out) {
        if (!in.take('[') || !in.enter()) return false;
        out.clear();
        if (!in.take(']')) {
            do {
                if (!PlainCodec<T>::read(in, out.emplace_back())) return false;
            } while (in.take(','));
            if (!in.take(']')) return false;
        }
        in.leave();
        return true;
    }
};

template <DescribedEnum E>
struct PlainCodec<E> {
    static bool read(PlainCursor& in, E& out) {
        std::string_view text;
        if (!in.string(text)) return false;
        const std::optional<E> value = enum_from_text<E>(text);
        if (!value) return false;
        out = *value;
        return true;
    }
};

// What an object holds beside its record when nothing is looked up beside it.
struct NothingBeside {
    static constexpr auto describe() { return record<NothingBeside>("NothingBeside"); }
};

// One object read into the record `out` as the record reader does. When `beside` is given, the
// object's keys of that record are read into it too, as read_beside would look them up (every field
// of it not given takes its default); the text is declined when one of those keys is given twice,
// holds a value of another type, or also belongs to `out`.
template <DescribedRecord R, DescribedRecord B = NothingBeside>
bool read_plain_object(PlainCursor& in, R& out, B* beside = nullptr) {
    static constexpr auto desc = R::describe();
    static constexpr auto beside_desc = B::describe();
    using Desc = std::remove_cvref_t<decltype(desc)>;
    using BesideDesc = std::remove_cvref_t<decltype(beside_desc)>;
    // Writers give the keys in declared order: the field after the last one found is tried first,
    // and whether a key of the record is one of `beside` too is known beforehand.
    static constexpr auto keys = detail::field_keys(desc);
    static constexpr auto beside_of_field = [] {
        std::array<std::size_t, Desc::size> index{};
        for (std::size_t i = 0; i < Desc::size; ++i) index[i] = detail::field_index(beside_desc, keys[i]);
        return index;
    }();
    if (!in.take('{') || !in.enter()) return false;
    std::array<bool, Desc::size> seen{};
    std::array<bool, BesideDesc::size> seen_beside{};
    if (beside != nullptr) {
        detail::for_each_field(beside_desc, [&](std::size_t, const auto& field) { field.apply_default(*beside); });
    }
    std::size_t expected = 0;
    if (!in.take('}')) {
        do {
            std::string_view key;
            std::size_t index = Desc::size;
            if (expected < Desc::size && in.take_string(keys[expected])) {
                key = keys[expected];
                index = expected;
            } else {
                if (!in.string(key)) return false;
                index = detail::field_index(desc, key);
            }
            if (!in.take(':')) return false;
            if (index != Desc::size) expected = index + 1;
            std::size_t beside_index = BesideDesc::size;
            if (beside != nullptr) {
                beside_index = index != Desc::size ? beside_of_field[index] : detail::field_index(beside_desc, key);
            }
            bool ok = true;
            if (index != Desc::size) {
                if (seen[index] || beside_index != BesideDesc::size) return false;
                seen[index] = true;
                detail::with_field_at(desc, index, [&](const auto& field) {
                    using M = typename std::decay_t<decltype(field)>::Member;
                    ok = PlainCodec<M>::read(in, out.*field.member);
                });
            } else if (beside_index != BesideDesc::size) {
                if (seen_beside[beside_index]) return false;
                seen_beside[beside_index] = true;
                detail::with_field_at(beside_desc, beside_index, [&](const auto& field) {
                    using M = typename std::decay_t<decltype(field)>::Member;
                    ok = PlainCodec<M>::read(in, beside->*field.member);
                });
            } else {
                ok = in.skip_value();  // undeclared key
            }
            if (!ok) return false;
        } while (in.take(','));
        if (!in.take('}')) return false;
    }
    bool ok = true;
    detail::for_each_field(desc, [&](std::size_t i, const auto& field) {
        if (!ok || seen[i]) return;
        if (field.presence == Presence::required) ok = false;
        else field.apply_default(out);
    });
    if (!ok) return false;
    in.leave();
    return true;
}

template <DescribedRecord R>
struct PlainCodec<R> {
    static bool read(PlainCursor& in, R& out) { return read_plain_object(in, out); }
};

// `T` read from the whole of `text`, or none when the plain reader declines it.
template <class T>
std::optional<T> read_plain_document(std::string_view text) {
    PlainCursor in(text);
    std::optional<T> out(std::in_place);
    if (!PlainCodec<T>::read(in, *out) || !in.at_end()) return std::nullopt;
    return out;
}

}  // namespace norvale::policy::doc
