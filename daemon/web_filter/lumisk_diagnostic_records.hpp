#pragma once
// The web filter's diagnostic events: their names and the payload record of each. Every record
// writes all of its keys; a field without a value is written as null.
// Records are only ever written, never read back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/nullable.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

namespace LumiskDiagnosticEvent {
inline constexpr std::string_view browserPolicy = "lumisk_browser_policy";
inline constexpr std::string_view webVisitDecision = "web_visit_decision";
inline constexpr std::string_view webVisitExpired = "web_visit_expired";
inline constexpr std::string_view webVerdictApplied = "web_verdict_applied";
inline constexpr std::string_view webVerdictApplyFailed = "web_verdict_apply_failed";
inline constexpr std::string_view extensionHello = "lumisk_extension_hello";
inline constexpr std::string_view extensionArmed = "lumisk_extension_armed";
inline constexpr std::string_view extensionRecovered = "lumisk_extension_recovered";
inline constexpr std::string_view hostUnavailable = "lumisk_host_unavailable";
inline constexpr std::string_view unsupervisedBlock = "lumisk_unsupervised_block";
inline constexpr std::string_view reenable = "lumisk_reenable";
inline constexpr std::string_view fullDiskAccess = "lumisk_full_disk_access";
inline constexpr std::string_view xpcRequirementOff = "lumisk_xpc_requirement_off";
inline constexpr std::string_view xpcTimeout = "lumisk_xpc_timeout";
}  // namespace LumiskDiagnosticEvent

// "lumisk_browser_policy": the managed force-install entry of one browser changed.
struct LumiskBrowserPolicyRecord {
    std::string browser{};         // "brave" or "chrome"
    bool forced = false;           // forcelistEntry is not empty
    std::string forcelistEntry{};  // empty: the managed preferences pin no extension of ours

    static constexpr auto describe() {
        using R = LumiskBrowserPolicyRecord;
        using namespace contracts::coding;
        return record<R>(required("browser", &R::browser), required("forced", &R::forced),
                         required("forcelistEntry", &R::forcelistEntry));
    }
};

// "web_visit_decision": the verdict given for one visited host.
struct WebVisitDecisionRecord {
    std::string host{};
    std::string subjectPlatformId{};
    std::string trackingKey{};
    std::string verdict{};  // "allow", "warn" or "soft_block"
    NullableInteger remainingSeconds{};
    NullableText reasonCode{};  // the engine's primary reason code
    std::string decisionId{};
    std::string source{};  // "web_visit" or "web_activity"

    static constexpr auto describe() {
        using R = WebVisitDecisionRecord;
        using namespace contracts::coding;
        return record<R>(required("host", &R::host), required("subjectPlatformId", &R::subjectPlatformId),
                         required("trackingKey", &R::trackingKey), required("verdict", &R::verdict),
                         defaulted("remainingSeconds", &R::remainingSeconds),
                         defaulted("reasonCode", &R::reasonCode), required("decisionId", &R::decisionId),
                         required("source", &R::source));
    }
};

// "web_visit_expired": an open visit reported stopped to the engine.
struct WebVisitExpiredRecord {
    std::string host{};
    std::string subjectPlatformId{};
    contracts::Timestamp lastReportedUtc{};
    contracts::Timestamp stoppedAtUtc{};
    std::string reason{};  // "silent", "absent_from_web_activity" or "evicted" (too many open)

    static constexpr auto describe() {
        using R = WebVisitExpiredRecord;
        using namespace contracts::coding;
        return record<R>(required("host", &R::host), required("subjectPlatformId", &R::subjectPlatformId),
                         required("lastReportedUtc", &R::lastReportedUtc),
                         required("stoppedAtUtc", &R::stoppedAtUtc), required("reason", &R::reason));
    }
};

// "web_verdict_applied" and "web_verdict_apply_failed": an extension's report on a verdict.
struct WebVerdictResultRecord {
    std::string decisionId{};
    std::string host{};
    std::string subjectPlatformId{};
    std::string browser{};
    std::string action{};
    NullableText surface{};
    NullableText reason{};
    contracts::Timestamp occurredAtUtc{};  // when the daemon received the report

    static constexpr auto describe() {
        using R = WebVerdictResultRecord;
        using namespace contracts::coding;
        return record<R>(required("decisionId", &R::decisionId), required("host", &R::host),
                         required("subjectPlatformId", &R::subjectPlatformId), required("browser", &R::browser),
                         required("action", &R::action), defaulted("surface", &R::surface),
                         defaulted("reason", &R::reason), required("occurredAtUtc", &R::occurredAtUtc));
    }
};

// "lumisk_extension_hello", "lumisk_extension_armed" and "lumisk_extension_recovered".
struct LumiskLivenessEdgeRecord {
    std::string subjectPlatformId{};
    std::string browser{};
    std::string kind{};  // as received
    std::string extensionVersion{};
    std::int64_t graceSeconds = 0;
    contracts::Timestamp occurredAtUtc{};

    static constexpr auto describe() {
        using R = LumiskLivenessEdgeRecord;
        using namespace contracts::coding;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId), required("browser", &R::browser),
                         required("kind", &R::kind), required("extensionVersion", &R::extensionVersion),
                         required("graceSeconds", &R::graceSeconds), required("occurredAtUtc", &R::occurredAtUtc));
    }
};

// "lumisk_host_unavailable": a child's browser whose native host cannot be launched.
struct LumiskHostUnavailableRecord {
    std::string subjectPlatformId{};
    std::string browser{};
    std::string reasonCode = "lumisk_native_host_unavailable";
    Nullable<double> secondsSinceLastBeat{};  // null: no beat since the daemon started
    contracts::Timestamp occurredAtUtc{};

    static constexpr auto describe() {
        using R = LumiskHostUnavailableRecord;
        using namespace contracts::coding;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId), required("browser", &R::browser),
                         required("reasonCode", &R::reasonCode),
                         defaulted("secondsSinceLastBeat", &R::secondsSinceLastBeat),
                         required("occurredAtUtc", &R::occurredAtUtc));
    }
};

// "lumisk_unsupervised_block": a child's unsupervised browser was closed.
struct LumiskUnsupervisedBlockRecord {
    std::string subjectPlatformId{};
    std::string browser{};
    std::string trackingKey{};  // "lumisk:" and the browser
    std::string reasonCode = "blocked_lumisk_unsupervised";
    std::string outcome{};                  // "Unsupervised" or "ExtensionOff"
    std::vector<std::int64_t> processIds{};  // ascending, no duplicates
    Nullable<double> secondsSinceLastBeat{};
    std::int64_t graceSeconds = 0;
    contracts::Timestamp occurredAtUtc{};

    static constexpr auto describe() {
        using R = LumiskUnsupervisedBlockRecord;
        using namespace contracts::coding;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId), required("browser", &R::browser),
                         required("trackingKey", &R::trackingKey), required("reasonCode", &R::reasonCode),
                         required("outcome", &R::outcome), required("processIds", &R::processIds),
                         defaulted("secondsSinceLastBeat", &R::secondsSinceLastBeat),
                         required("graceSeconds", &R::graceSeconds), required("occurredAtUtc", &R::occurredAtUtc));
    }
};

// "lumisk_reenable": one attempt to switch the Safari extension back on.
struct LumiskReenableRecord {
    std::string subjectPlatformId{};
    std::string browser = "safari";
    std::string trigger{};  // "record_off" or "silent"
    std::string result{};
    contracts::Timestamp occurredAtUtc{};

    static constexpr auto describe() {
        using R = LumiskReenableRecord;
        using namespace contracts::coding;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId), required("browser", &R::browser),
                         required("trigger", &R::trigger), required("result", &R::result),
                         required("occurredAtUtc", &R::occurredAtUtc));
    }
};

// "lumisk_full_disk_access": full-disk access observed for the first time or changed.
struct LumiskFullDiskAccessRecord {
    bool granted = false;
    std::string observedBy{};  // "setup_probe" or "sweep"

    static constexpr auto describe() {
        using R = LumiskFullDiskAccessRecord;
        using namespace contracts::coding;
        return record<R>(required("granted", &R::granted), required("observedBy", &R::observedBy));
    }
};

// "lumisk_xpc_timeout": a reply deadline of the extension's service passed.
struct XPCTimeoutRecord {
    std::string subjectPlatformId{};  // the caller's effective uid
    double timeoutSeconds = 0;

    static constexpr auto describe() {
        using R = XPCTimeoutRecord;
        using namespace contracts::coding;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId),
                         required("timeoutSeconds", &R::timeoutSeconds));
    }
};

// "lumisk_xpc_requirement_off": the extension's service started without a client requirement.
struct XPCRequirementRecord {
    std::string serviceName{};

    static constexpr auto describe() {
        using R = XPCRequirementRecord;
        using namespace contracts::coding;
        return record<R>(required("serviceName", &R::serviceName));
    }
};

}  // namespace norvale::daemon
