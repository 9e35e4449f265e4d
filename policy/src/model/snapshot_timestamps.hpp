#pragma once
// The timestamps of a snapshot's runtime records, which the engine parses when it imports one.

#include <expected>
#include <string>

#include "model/core_snapshot.hpp"

namespace norvale::policy {

// Parses every runtime timestamp of `snapshot` in document order (the lists in the order of the
// document, the entries of a list in order, the timestamps of an entry in the order of its keys)
// and rewrites each in the UTC form the engine writes. "exported_at_utc" is never parsed. The first
// text that does not parse gives its message ("invalid RFC3339 timestamp: ..."); the snapshot may
// then be partly rewritten and is meant to be dropped.
std::expected<void, std::string> normalize_snapshot_timestamps(CoreSnapshot& snapshot);

}  // namespace norvale::policy
