#pragma once
// Small readers of the generic JSON of an exported engine snapshot, shared by its editors: a value
// that is missing or of another JSON type than the one asked for counts as absent.

#include <cstdint>
#include <optional>
#include <string_view>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon::SnapshotJson {

using Json = contracts::coding::Json;

// `object[key]` when `object` is an object holding a text there.
std::optional<std::string_view> text(const Json& object, std::string_view key);

// `object[key]` when it holds an integer that fits 64 signed bits.
std::optional<std::int64_t> integer(const Json& object, std::string_view key);

// True when `object[key]` is a text equal to `expected` ignoring letter case.
bool textMatches(const Json& object, std::string_view key, std::string_view expected);

// `object[key]` when it is an array of objects only (empty otherwise, also for a missing key).
Json listOfObjects(const Json& object, std::string_view key);

}  // namespace norvale::daemon::SnapshotJson
