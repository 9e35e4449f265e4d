#pragma once
// Sets one day's usage of one target of one child by editing an exported engine snapshot.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "policy_host/policy_core_error.hpp"

namespace norvale::daemon::SnapshotUsageEditor {

// `snapshot` with the usage bucket of (subject, tracking key, usage date) set to `foregroundSeconds`
// of foreground use (a negative figure counts as 0), no background or idle use, and its locked
// seconds kept (0 for a new bucket). The first bucket whose three texts match ignoring letter case
// is edited and keeps its own spelling; without one a bucket is appended. Everything else passes
// through. Fails with the reader's error for bytes that are not JSON and with "snapshot_not_object"
// when the document is no object.
std::expected<std::string, PolicyCoreError> setForegroundUsage(std::string_view snapshot,
                                                               std::string_view subjectPlatformId,
                                                               std::string_view trackingKey,
                                                               std::string_view usageDate,
                                                               std::int64_t foregroundSeconds);

}  // namespace norvale::daemon::SnapshotUsageEditor
