#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace norvale::policy {

// Hashes std::string and std::string_view alike, so maps keyed by text can be searched with a view.
// The call is deliberately not noexcept: that is what makes the standard maps keep each key's hash
// beside it, as they do for std::hash<std::string>. Without it a lookup would hash again every key
// it walks past in a bucket and compare the texts of keys whose hashes differ, and a table of many
// long keys (the per-day usage tables) pays for that on every insert and every rehash.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A hash map keyed by exact text (byte for byte, case-sensitive); `find` takes a std::string_view.
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// A hash set of exact texts searchable with a std::string_view.
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

}  // namespace norvale::policy
