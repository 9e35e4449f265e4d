#include "doc/json.hpp"

#include "doc/text_position.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "norvale/json_reading/bounded_reader.hpp"
#include "norvale/json_reading/tree_sink.hpp"

namespace norvale::policy::doc {
namespace {

using Members = Json::object_t::Container;

Members& members_of(Json& object) {
    return static_cast<Members&>(object.get_ref<Json::object_t&>());
}

bool keys_strictly_ascending(const Members& members) {
    for (std::size_t i = 1; i < members.size(); ++i) {
        if (!(members[i - 1].first < members[i].first)) return false;
    }
    return true;
}

// Keeps the last occurrence of each key and sorts the keys by bytes (std::string compares as
// unsigned bytes).
void resolve_repeated_keys(Json& object) {
    Members& members = members_of(object);
    if (keys_strictly_ascending(members)) return;
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return members[a].first < members[b].first;
    });
    Members resolved;
    resolved.reserve(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const bool last_of_run = i + 1 == order.size() ||
                                 members[order[i]].first != members[order[i + 1]].first;
        if (last_of_run) {
            resolved.emplace_back(members[order[i]].first, std::move(members[order[i]].second));
        }
    }
    members.clear();
    for (auto& member : resolved) members.emplace_back(member.first, std::move(member.second));
}

// Objects as the engine's trees hold them: members in a list, in document order or (`resolve_keys`)
// with repeated keys resolved and sorted once the object is whole.
class MemberLists {
public:
    explicit MemberLists(bool resolve_keys) : resolve_keys_(resolve_keys) {}

    Json* place(Json& object, std::string&& key, Json&& value) {
        Members& members = members_of(object);
        if (members.size() == members.capacity()) grow(members);
        members.emplace_back(std::move(key), std::move(value));
        return &members.back().second;
    }

    // Room for the members at once, instead of growing 1, 2, 4, 8: as many as the last object closed
    // at this depth had (the records of one list are alike), else 8.
    void opened(Json& object, std::size_t depth) {
        const std::size_t room = depth < members_at_depth_.size() ? members_at_depth_[depth] : 8;
        members_of(object).reserve(std::max<std::size_t>(room, 1));
    }

    void closed(Json& object, std::size_t depth) {
        if (members_at_depth_.size() <= depth) members_at_depth_.resize(depth + 1, 8);
        members_at_depth_[depth] = members_of(object).size();
        if (resolve_keys_) resolve_repeated_keys(object);
    }

private:
    // A member's key is const, so the vector would copy its members when it grows, and copying a
    // deeply nested value recurses once per level: move the values into a larger vector instead.
    static void grow(Members& members) {
        Members larger;
        larger.reserve(std::max<std::size_t>(8, members.capacity() * 2));
        for (auto& member : members) larger.emplace_back(member.first, std::move(member.second));
        members.swap(larger);
    }

    bool resolve_keys_;
    std::vector<std::size_t> members_at_depth_;  // members of the last object closed at each depth
};

// The fault as the engine words it: the parser's reason (without its "parse error at line 1,
// column 5: " lead) or the bound, then " at line <l> column <c>".
DocError describe_fault(std::string_view text, const json_reading::ReadFault& fault, int max_depth) {
    using Kind = json_reading::ReadFaultKind;
    switch (fault.kind) {
        case Kind::syntax:
        case Kind::numberOutOfRange: {
            std::string_view what = fault.description;
            if (what.empty()) what = "invalid JSON";
            if (auto end = what.find(": "); what.starts_with("parse error") && end != std::string_view::npos) {
                what.remove_prefix(end + 2);
            }
            return DocError{std::string(what) + position_suffix(text, fault.offset)};
        }
        case Kind::tooDeep:
            return DocError{"nesting deeper than " + std::to_string(max_depth) + " levels" +
                            position_suffix(text, fault.offset)};
        case Kind::tooManyValues: return DocError{"more values than a document may hold"};
        case Kind::unreadable: break;
    }
    return DocError{fault.description};
}

std::expected<Json, DocError> parse_with(std::string_view text, bool resolve_keys, int max_depth) {
    json_reading::TreeSink<Json, MemberLists> builder(MemberLists{resolve_keys});
    if (auto fault = json_reading::readJson<Json>(text, json_reading::ReadBounds{.maxDepth = max_depth}, builder)) {
        return std::unexpected(describe_fault(text, *fault, max_depth));
    }
    return builder.takeRoot();
}

}  // namespace

std::expected<Json, DocError> parse_document_tree(std::string_view bytes) {
    return parse_with(bytes, /*resolve_keys=*/false, /*max_depth=*/0);
}

std::expected<Json, DocError> parse_value(std::string_view text) {
    return parse_with(text, /*resolve_keys=*/true, kMaxReadDepth);
}

Json normalized_value(const Json& value) {
    if (value.is_array()) {
        Json copy = Json::array();
        auto& items = copy.get_ref<Json::array_t&>();
        items.reserve(value.size());
        for (const Json& item : value) items.push_back(normalized_value(item));
        return copy;
    }
    if (value.is_object()) {
        Json copy = Json::object();
        Members& members = members_of(copy);
        for (const auto& [key, item] : static_cast<const Members&>(value.get_ref<const Json::object_t&>())) {
            members.emplace_back(key, normalized_value(item));
        }
        resolve_repeated_keys(copy);
        return copy;
    }
    return value;
}

void normalize_in_place(Json& value) {
    if (value.is_array()) {
        for (Json& item : value.get_ref<Json::array_t&>()) normalize_in_place(item);
    } else if (value.is_object()) {
        for (auto& member : members_of(value)) normalize_in_place(member.second);
        resolve_repeated_keys(value);
    }
}

int nesting_depth(const Json& value, int limit) {
    if (!value.is_structured()) return 0;
    if (limit < 0) return 1;
    int deepest = 0;
    if (value.is_array()) {
        for (const Json& item : value) deepest = std::max(deepest, nesting_depth(item, limit - 1));
    } else {
        for (const auto& member : static_cast<const Members&>(value.get_ref<const Json::object_t&>())) {
            deepest = std::max(deepest, nesting_depth(member.second, limit - 1));
        }
    }
    return deepest + 1;
}

}  // namespace norvale::policy::doc
