#pragma once
// Builds a child's usage report from what the policy engine says of the child (its status) and of
// the whole device (its exported snapshot), and finds the children that the cached policy bundle
// binds to this device. Pure functions: none fails or throws; missing or malformed input gives an
// empty or absent part of the result.
//
// Texts are compared, trimmed and lower-cased by Unicode rules (root locale), never by the process
// locale; sorting is by Unicode scalar values, which is the byte order of UTF-8 texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync/remote_usage_document.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon::RemoteUsageSnapshotMapper {

// The kinds under which a target's usage is reported; "screen_time" is reported as "device" or
// "global", and any other kind only in the status lists.
inline constexpr std::string_view allowedUsageTargetKinds[] = {"app", "group", "device", "global", "web"};

// The report of `subjectPlatformId` for `usageDate`, made at `generatedAtUtc` from the child's
// status and the engine's exported snapshot (read as a generic JSON value: a member of another type
// counts as missing; a snapshot that is not an object counts as empty).
RemoteUsageSnapshotRequest buildReport(std::string_view subjectPlatformId, std::string_view usageDate,
                                       contracts::Timestamp generatedAtUtc,
                                       const PolicyCoreStatusSnapshot& statusSnapshot,
                                       const contracts::coding::Json& snapshot,
                                       std::optional<std::string_view> runtimeSessionId = std::nullopt);

// The subject ids that the bundle binds, raw and in reading order, duplicates kept: the "user_sid"
// of each "child_bindings" entry, then of each "child_policies" entry, then the
// "subject_platform_id" of each "child_policy_sets" entry. No bundle, or bytes that are not a JSON
// object: none.
std::vector<std::string> boundSubjectPlatformIds(std::optional<std::string_view> bundle);

// `bound` trimmed, without blanks, one per value ignoring case (the first seen, in its own case),
// sorted by lower-cased value.
std::vector<std::string> collectSubjectPlatformIds(const std::vector<std::string>& bound);

// The normalised `pending` ids (see collectSubjectPlatformIds) that occur, ignoring case, among the
// normalised `bound` ids; in the sorted order of the normalised `pending` list.
std::vector<std::string> boundPendingSubjects(const std::vector<std::string>& pending,
                                              const std::vector<std::string>& bound);

// The steps of buildReport that have rules of their own.

// The process in front for the subject: the first "user_activity" entry of the subject decides,
// completed from its "active_processes" entry when there is one.
std::optional<RemoteUsageActiveForegroundProcess> buildActiveForegroundProcess(std::string_view subjectPlatformId,
                                                                               const contracts::coding::Json& snapshot);

// The subject's "warning_state" entries of the usage date, ordered by lower-cased tracking key and
// then threshold, each completed from the status target of the same key (ignoring case).
std::vector<RemoteUsageWarningSnapshot> buildWarnings(std::string_view subjectPlatformId, std::string_view usageDate,
                                                      const contracts::coding::Json& snapshot,
                                                      const std::vector<RemoteUsageStatusTarget>& statusTargets);

// `text` trimmed, each user-perceived character kept when it is an ASCII letter or digit, "-", "_"
// or ".", and otherwise replaced by one "_" (runs are not merged).
std::string sanitizeIdentifier(std::string_view text);

// "2025-03-01T10:15:30Z": UTC, whole seconds.
std::string formatUtc(contracts::Timestamp instant);

// "20250301T101530Z": UTC, whole seconds.
std::string formatReportTimestamp(contracts::Timestamp instant);

}  // namespace norvale::daemon::RemoteUsageSnapshotMapper
