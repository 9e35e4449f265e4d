// The exact diagnostic line of each web-filter record: every key present (the writer orders them),
// snake_case, null where a value is missing, dates with milliseconds, slashes not escaped.

#include <gtest/gtest.h>

#include "diagnostics/monitor_diagnostics.hpp"
#include "web_filter/lumisk_diagnostic_records.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;

const contracts::Timestamp written{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 9h + 250ms};
const contracts::Timestamp seen{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 8h + 59min + 30s};

template <class Record>
std::string lineOf(std::string_view event, const Record& record) {
    auto line = encodeLine(MonitorDiagnosticRecord{.timestampUtc = written, .event = event, .payload = AnyEncodable(record)});
    EXPECT_TRUE(line.has_value());
    return line.value_or("");
}

TEST(LumiskDiagnosticRecordsTest, EachRecordHasItsGoldenLine) {
    struct Case {
        std::string line;
        std::string golden;
    };
    const std::string head = R"({"timestamp_utc":"2026-03-02T09:00:00.250Z","event":)";
    const std::vector<Case> cases{
        {lineOf(LumiskDiagnosticEvent::browserPolicy,
                LumiskBrowserPolicyRecord{.browser = "chrome",
                                          .forced = true,
                                          .forcelistEntry = "abc;https://clients2.example/service/update2/crx"}),
         head + R"("lumisk_browser_policy","payload":{"browser":"chrome","forced":true,)"
                R"("forcelist_entry":"abc;https://clients2.example/service/update2/crx"}})"},
        {lineOf(LumiskDiagnosticEvent::webVisitDecision,
                WebVisitDecisionRecord{.host = "news.example",
                                       .subjectPlatformId = "501",
                                       .trackingKey = "web:domain:news.example",
                                       .verdict = "allow",
                                       .decisionId = "0f8e2a4c-1b3d-4e5f-8a7b-9c0d1e2f3a4b",
                                       .source = "web_visit"}),
         head + R"("web_visit_decision","payload":{"decision_id":"0f8e2a4c-1b3d-4e5f-8a7b-9c0d1e2f3a4b",)"
                R"("host":"news.example","reason_code":null,"remaining_seconds":null,"source":"web_visit",)"
                R"("subject_platform_id":"501","tracking_key":"web:domain:news.example","verdict":"allow"}})"},
        {lineOf(LumiskDiagnosticEvent::webVisitDecision,
                WebVisitDecisionRecord{.host = "games.example",
                                       .subjectPlatformId = "501",
                                       .trackingKey = "web:games",
                                       .verdict = "warn",
                                       .remainingSeconds = {120},
                                       .reasonCode = {"warned_web_limit"},
                                       .decisionId = "d",
                                       .source = "web_activity"}),
         head + R"("web_visit_decision","payload":{"decision_id":"d","host":"games.example",)"
                R"("reason_code":"warned_web_limit","remaining_seconds":120,"source":"web_activity",)"
                R"("subject_platform_id":"501","tracking_key":"web:games","verdict":"warn"}})"},
        {lineOf(LumiskDiagnosticEvent::webVisitExpired,
                WebVisitExpiredRecord{.host = "news.example",
                                      .subjectPlatformId = "501",
                                      .lastReportedUtc = seen,
                                      .stoppedAtUtc = seen + 15s,
                                      .reason = "silent"}),
         head + R"("web_visit_expired","payload":{"host":"news.example",)"
                R"("last_reported_utc":"2026-03-02T08:59:30.000Z","reason":"silent",)"
                R"("stopped_at_utc":"2026-03-02T08:59:45.000Z","subject_platform_id":"501"}})"},
        {lineOf(LumiskDiagnosticEvent::webVerdictApplyFailed,
                WebVerdictResultRecord{.decisionId = "d-1",
                                       .host = "news.example",
                                       .subjectPlatformId = "501",
                                       .browser = "chrome",
                                       .action = "soft_block",
                                       .occurredAtUtc = seen}),
         head + R"("web_verdict_apply_failed","payload":{"action":"soft_block","browser":"chrome",)"
                R"("decision_id":"d-1","host":"news.example","occurred_at_utc":"2026-03-02T08:59:30.000Z",)"
                R"("reason":null,"subject_platform_id":"501","surface":null}})"},
        {lineOf(LumiskDiagnosticEvent::extensionHello,
                LumiskLivenessEdgeRecord{.subjectPlatformId = "501",
                                         .browser = "safari",
                                         .kind = "HELLO",
                                         .extensionVersion = "1.4.2",
                                         .graceSeconds = 90,
                                         .occurredAtUtc = seen}),
         head + R"("lumisk_extension_hello","payload":{"browser":"safari","extension_version":"1.4.2",)"
                R"("grace_seconds":90,"kind":"HELLO","occurred_at_utc":"2026-03-02T08:59:30.000Z",)"
                R"("subject_platform_id":"501"}})"},
        {lineOf(LumiskDiagnosticEvent::hostUnavailable,
                LumiskHostUnavailableRecord{.subjectPlatformId = "501", .browser = "brave", .occurredAtUtc = seen}),
         head + R"("lumisk_host_unavailable","payload":{"browser":"brave",)"
                R"("occurred_at_utc":"2026-03-02T08:59:30.000Z","reason_code":"lumisk_native_host_unavailable",)"
                R"("seconds_since_last_beat":null,"subject_platform_id":"501"}})"},
        {lineOf(LumiskDiagnosticEvent::unsupervisedBlock,
                LumiskUnsupervisedBlockRecord{.subjectPlatformId = "501",
                                              .browser = "chrome",
                                              .trackingKey = "lumisk:chrome",
                                              .outcome = "Unsupervised",
                                              .processIds = {812, 4410},
                                              .secondsSinceLastBeat = {312.5},
                                              .graceSeconds = 90,
                                              .occurredAtUtc = seen}),
         head + R"("lumisk_unsupervised_block","payload":{"browser":"chrome","grace_seconds":90,)"
                R"("occurred_at_utc":"2026-03-02T08:59:30.000Z","outcome":"Unsupervised","process_ids":[812,4410],)"
                R"("reason_code":"blocked_lumisk_unsupervised","seconds_since_last_beat":312.5,)"
                R"("subject_platform_id":"501","tracking_key":"lumisk:chrome"}})"},
        {lineOf(LumiskDiagnosticEvent::reenable,
                LumiskReenableRecord{.subjectPlatformId = "501",
                                     .trigger = "record_off",
                                     .result = "no_full_disk_access",
                                     .occurredAtUtc = seen}),
         head + R"("lumisk_reenable","payload":{"browser":"safari","occurred_at_utc":"2026-03-02T08:59:30.000Z",)"
                R"("result":"no_full_disk_access","subject_platform_id":"501","trigger":"record_off"}})"},
        {lineOf(LumiskDiagnosticEvent::fullDiskAccess, LumiskFullDiskAccessRecord{.granted = false, .observedBy = "sweep"}),
         head + R"("lumisk_full_disk_access","payload":{"granted":false,"observed_by":"sweep"}})"},
        {lineOf(LumiskDiagnosticEvent::xpcTimeout, XPCTimeoutRecord{.subjectPlatformId = "501", .timeoutSeconds = 5}),
         head + R"("lumisk_xpc_timeout","payload":{"subject_platform_id":"501","timeout_seconds":5.0}})"},
        {lineOf(LumiskDiagnosticEvent::xpcRequirementOff, XPCRequirementRecord{.serviceName = "com.norvale.vantor.lumisk"}),
         head + R"("lumisk_xpc_requirement_off","payload":{"service_name":"com.norvale.vantor.lumisk"}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line, c.golden);
}

TEST(LumiskDiagnosticRecordsTest, ANonFiniteFractionIsNotWritten) {
    const auto line = encodeLine(MonitorDiagnosticRecord{
        .timestampUtc = written,
        .event = LumiskDiagnosticEvent::xpcTimeout,
        .payload = AnyEncodable(XPCTimeoutRecord{.subjectPlatformId = "501",
                                                 .timeoutSeconds = std::numeric_limits<double>::infinity()})});
    EXPECT_FALSE(line.has_value());
}

}  // namespace
}  // namespace norvale::daemon
