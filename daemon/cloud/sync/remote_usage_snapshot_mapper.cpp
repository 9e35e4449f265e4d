#include "cloud/sync/remote_usage_snapshot_mapper.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "cloud/connection/loose_json_reading.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon::RemoteUsageSnapshotMapper {
namespace {

namespace text = contracts::UnicodeText;
using Json = contracts::coding::Json;

std::string trimmedCopy(std::string_view value) { return std::string(text::trimmed(value)); }

std::int64_t notNegative(std::int64_t value) { return std::max<std::int64_t>(value, 0); }

// Equal ignoring case; texts equal byte for byte skip the Unicode comparison, as most do.
bool sameIgnoringCase(std::string_view a, std::string_view b) { return a == b || text::equalsIgnoringCase(a, b); }

bool isAllowedUsageKind(std::string_view kind) {
    return std::ranges::find(allowedUsageTargetKinds, kind) != std::end(allowedUsageTargetKinds);
}

// The kind under which a target's usage is reported, or none when it is not reported.
std::optional<std::string> reportedUsageKind(const PolicyCoreStatusTarget& target) {
    const std::string_view kind = text::trimmed(target.targetKind);
    std::string lowered = text::lowercased(kind);
    if (isAllowedUsageKind(lowered)) return lowered;
    if (text::equalsIgnoringCase(kind, "screen_time")) {
        return text::equalsIgnoringCase(target.trackingKey, "screen:global") ? "global" : "device";
    }
    return std::nullopt;
}

std::vector<RemoteUsageStatusTarget> buildStatusTargets(const PolicyCoreStatusSnapshot& status) {
    std::vector<RemoteUsageStatusTarget> out;
    out.reserve(status.targets.size());
    for (const auto& target : status.targets) {
        std::string trackingKey = trimmedCopy(target.trackingKey);
        if (trackingKey.empty()) continue;
        out.push_back({.targetKind = trimmedCopy(target.targetKind),
                       .trackingKey = std::move(trackingKey),
                       .displayName = target.displayName,
                       .state = target.state,
                       .reasonCode = target.reasonCode,
                       .dailyLimitSeconds = notNegative(target.dailyLimitSeconds),
                       .remainingSeconds = notNegative(target.remainingSeconds),
                       .billableSeconds = notNegative(target.usage.billableSeconds),
                       .activeRuntimeCount = notNegative(target.activeRuntimeCount),
                       .activeRuntimeIds = target.activeRuntimeIds.value_or(std::vector<std::int64_t>{})});
    }
    return out;
}

std::vector<RemoteUsageTargetSnapshot> buildUsageTargets(const PolicyCoreStatusSnapshot& status) {
    std::vector<RemoteUsageTargetSnapshot> out;
    out.reserve(status.targets.size());
    for (const auto& target : status.targets) {
        auto kind = reportedUsageKind(target);
        if (!kind) continue;
        std::string trackingKey = trimmedCopy(target.trackingKey);
        if (trackingKey.empty()) continue;
        const auto& total = target.usage.total;
        out.push_back({.targetKind = std::move(*kind),
                       .trackingKey = std::move(trackingKey),
                       .foregroundSeconds = notNegative(total.foregroundSeconds),
                       .backgroundSeconds = notNegative(total.backgroundSeconds),
                       .idleSeconds = notNegative(total.idleSeconds),
                       .lockedSeconds = notNegative(total.lockedSeconds),
                       .billableSeconds = notNegative(target.usage.billableSeconds)});
    }
    return out;
}

bool isActive(const RemoteUsageStatusTarget& target) {
    return text::equalsIgnoringCase(target.state, "active") || target.activeRuntimeCount > 0;
}

bool isBlocked(const RemoteUsageStatusTarget& target) {
    return text::lowercased(target.state).starts_with("blocked");
}

bool belongsTo(const Json& entry, std::string_view subject) {
    const std::string* id = LooseJson::text(entry, "subject_platform_id");
    return id != nullptr && sameIgnoringCase(*id, subject);
}

std::optional<std::string> optionalText(const Json& entry, std::string_view key) {
    const std::string* value = LooseJson::text(entry, key);
    return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

bool isAsciiIdentifierCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// Trimmed, without blanks, one per lower-cased value, sorted by it: the ids with their keys.
std::vector<std::pair<std::string, std::string>> normalisedWithKeys(const std::vector<std::string>& ids) {
    std::vector<std::pair<std::string, std::string>> out;  // {lower-cased, id}
    std::set<std::string> seen;
    for (const auto& raw : ids) {
        const std::string_view id = text::trimmed(raw);
        if (id.empty()) continue;
        std::string lowered = text::lowercased(id);
        if (!seen.insert(lowered).second) continue;
        out.emplace_back(std::move(lowered), std::string(id));
    }
    std::ranges::stable_sort(out, {}, &std::pair<std::string, std::string>::first);
    return out;
}

}  // namespace

RemoteUsageSnapshotRequest buildReport(std::string_view subjectPlatformId, std::string_view usageDate,
                                       contracts::Timestamp generatedAtUtc,
                                       const PolicyCoreStatusSnapshot& statusSnapshot, const Json& snapshot,
                                       std::optional<std::string_view> runtimeSessionId) {
    const std::string subject = trimmedCopy(subjectPlatformId);
    const std::string day = trimmedCopy(usageDate);
    const std::string generatedText = formatUtc(generatedAtUtc);

    std::vector<RemoteUsageStatusTarget> statusTargets = buildStatusTargets(statusSnapshot);

    RemoteUsageSnapshotRequest report{
        .schemaVersion = 1,
        .reportId = "monitor-" + sanitizeIdentifier(subject) + "-" + formatReportTimestamp(generatedAtUtc),
        .reportSequence = std::chrono::duration_cast<std::chrono::seconds>(generatedAtUtc.time_since_epoch()).count(),
        .childPlatformId = subject,
        .runtimeSessionId = std::nullopt,
        .usageDate = day,
        .policyRevision = statusSnapshot.policyRevision,
        .generatedAt = generatedText,
        .targets = buildUsageTargets(statusSnapshot),
        .status = {},
    };
    if (runtimeSessionId) {
        std::string session = trimmedCopy(*runtimeSessionId);
        if (!session.empty()) report.runtimeSessionId = std::move(session);
    }

    auto& status = report.status;
    std::ranges::copy_if(statusTargets, std::back_inserter(status.activeTargets), isActive);
    std::ranges::copy_if(statusTargets, std::back_inserter(status.blockedTargets), isBlocked);
    status.activeForegroundProcess = buildActiveForegroundProcess(subject, snapshot);
    status.warnings = buildWarnings(subject, day, snapshot, statusTargets);
    status.remainingTimeSnapshot = {.generatedAtUtc = generatedText,
                                    .subjectPlatformId = subject,
                                    .policyRevision = statusSnapshot.policyRevision,
                                    .targets = std::move(statusTargets)};
    return report;
}

std::optional<RemoteUsageActiveForegroundProcess> buildActiveForegroundProcess(std::string_view subjectPlatformId,
                                                                               const Json& snapshot) {
    const Json* activity = LooseJson::arrayOfObjects(snapshot, "user_activity");
    if (activity == nullptr) return std::nullopt;
    const auto entry = std::ranges::find_if(*activity, [&](const Json& e) { return belongsTo(e, subjectPlatformId); });
    // Only the child's first entry counts, even when it names no process and a later one does.
    if (entry == activity->end()) return std::nullopt;
    const auto processId = LooseJson::wholeNumber(*entry, "foreground_process_id");
    if (!processId) return std::nullopt;

    RemoteUsageActiveForegroundProcess out{.processId = *processId};
    if (const Json* processes = LooseJson::arrayOfObjects(snapshot, "active_processes")) {
        for (const auto& process : *processes) {
            if (!belongsTo(process, subjectPlatformId) || LooseJson::wholeNumber(process, "process_id") != processId) {
                continue;
            }
            out.rawProcessName = optionalText(process, "raw_process_name");
            out.trackingKey = optionalText(process, "app_tracking_key");
            out.displayName = optionalText(process, "display_name");
            out.binPath = optionalText(process, "bin_path");
            out.processStartedAtUtc = optionalText(process, "process_started_at_utc");
            break;
        }
    }
    return out;
}

std::vector<RemoteUsageWarningSnapshot> buildWarnings(std::string_view subjectPlatformId, std::string_view usageDate,
                                                      const Json& snapshot,
                                                      const std::vector<RemoteUsageStatusTarget>& statusTargets) {
    const Json* entries = LooseJson::arrayOfObjects(snapshot, "warning_state");
    if (entries == nullptr) return {};

    // By lower-cased key; of two targets with the same key the later one wins.
    std::unordered_map<std::string, const RemoteUsageStatusTarget*> byKey;
    for (const auto& target : statusTargets) byKey[text::lowercased(target.trackingKey)] = &target;

    struct Kept {
        std::string loweredKey;
        std::string trackingKey;
        std::int64_t thresholdSeconds;
        std::string usageDate;
    };
    std::vector<Kept> kept;
    for (const auto& entry : *entries) {
        const std::string* date = LooseJson::text(entry, "usage_date");
        const std::string* key = LooseJson::text(entry, "tracking_key");
        if (!belongsTo(entry, subjectPlatformId) || date == nullptr || !sameIgnoringCase(*date, usageDate) ||
            key == nullptr) {
            continue;
        }
        std::string trackingKey = trimmedCopy(*key);
        if (trackingKey.empty()) continue;
        kept.push_back({.loweredKey = text::lowercased(trackingKey),
                        .trackingKey = std::move(trackingKey),
                        .thresholdSeconds = LooseJson::wholeNumber(entry, "threshold_seconds").value_or(0),
                        .usageDate = *date});
    }
    std::ranges::stable_sort(kept, [](const Kept& a, const Kept& b) {
        return std::tie(a.loweredKey, a.thresholdSeconds) < std::tie(b.loweredKey, b.thresholdSeconds);
    });

    std::vector<RemoteUsageWarningSnapshot> out;
    out.reserve(kept.size());
    for (auto& entry : kept) {
        RemoteUsageWarningSnapshot warning{.targetKind = "",
                                           .trackingKey = std::move(entry.trackingKey),
                                           .displayName = "",
                                           .usageDate = std::move(entry.usageDate),
                                           .thresholdSeconds = entry.thresholdSeconds,
                                           .remainingSeconds = std::nullopt};
        if (const auto found = byKey.find(entry.loweredKey); found != byKey.end()) {
            warning.targetKind = found->second->targetKind;
            warning.displayName = found->second->displayName;
            warning.remainingSeconds = found->second->remainingSeconds;
        } else {
            warning.displayName = warning.trackingKey;
        }
        out.push_back(std::move(warning));
    }
    return out;
}

std::string sanitizeIdentifier(std::string_view value) {
    std::string_view rest = text::trimmed(value);
    std::string out;
    out.reserve(rest.size());
    // Without bytes beyond ASCII every byte is a character of its own, except a CR LF pair.
    const bool ascii = std::ranges::none_of(rest, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    while (!rest.empty()) {
        std::string_view character;
        if (ascii) character = rest.substr(0, rest.starts_with("\r\n") ? 2 : 1);
        else character = text::firstCharacter(rest);
        if (character.empty()) character = rest.substr(0, 1);  // never stalls on a byte ICU would not take
        out.push_back(character.size() == 1 && isAsciiIdentifierCharacter(character[0]) ? character[0] : '_');
        rest.remove_prefix(character.size());
    }
    return out;
}

std::string formatUtc(contracts::Timestamp instant) { return contracts::formatInternetDateTime(instant, 0); }

std::string formatReportTimestamp(contracts::Timestamp instant) {
    // The same calendar fields as formatUtc, without its separators.
    std::string out = formatUtc(instant);
    std::erase_if(out, [](char c) { return c == '-' || c == ':'; });
    return out;
}

std::vector<std::string> boundSubjectPlatformIds(std::optional<std::string_view> bundle) {
    if (!bundle) return {};
    const auto document = contracts::coding::parseJson(*bundle);
    if (!document || !document->is_object()) return {};

    std::vector<std::string> out;
    const auto collect = [&](std::string_view list, std::string_view key) {
        const Json* entries = LooseJson::array(*document, list);
        if (entries == nullptr) return;
        for (const auto& entry : *entries) {
            if (const std::string* id = LooseJson::text(entry, key)) out.push_back(*id);
        }
    };
    collect("child_bindings", "user_sid");
    collect("child_policies", "user_sid");
    collect("child_policy_sets", "subject_platform_id");
    return out;
}

std::vector<std::string> collectSubjectPlatformIds(const std::vector<std::string>& bound) {
    std::vector<std::string> out;
    for (auto& [lowered, id] : normalisedWithKeys(bound)) out.push_back(std::move(id));
    return out;
}

std::vector<std::string> boundPendingSubjects(const std::vector<std::string>& pending,
                                              const std::vector<std::string>& bound) {
    std::set<std::string> boundKeys;
    for (auto& [lowered, id] : normalisedWithKeys(bound)) boundKeys.insert(std::move(lowered));
    std::vector<std::string> out;
    for (auto& [lowered, id] : normalisedWithKeys(pending)) {
        if (boundKeys.contains(lowered)) out.push_back(std::move(id));
    }
    return out;
}

}  // namespace norvale::daemon::RemoteUsageSnapshotMapper
