#include <functional>

#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using contracts::coding::Json;

struct Operation {
    std::string event;
    std::function<void(RemoteSyncDiagnosticsSink&)> call;
    std::string payload;  // the expected payload, JSON
};

// Every operation of the channel, in its declared order, with the exact payload it gives.
std::vector<Operation> everyOperation() {
    std::vector<std::string> manyHosts;
    Json manyHostsJson = Json::array();
    for (int i = 0; i < 300; ++i) {
        manyHosts.push_back("h" + std::to_string(299 - i) + ".example");
        manyHostsJson.push_back(manyHosts.back());
    }
    return {
        {"remote_command_apply",
         [](auto& s) { s.writeRemoteCommandApply("extra_time", "c-1", "applied", "Added 15 minutes.", {{"Minutes", "15"}}); },
         R"({"command_type":"extra_time","command_id":"c-1","result":"applied","message":"Added 15 minutes.",)"
         R"("details":{"Minutes":"15"}})"},
        {"remote_command_apply",
         [](auto& s) { s.writeRemoteCommandApply("unknown", "c-2", "ignored", "", {}); },
         R"({"command_type":"unknown","command_id":"c-2","result":"ignored","message":"","details":{}})"},
        {"remote_token_refresh",
         [](auto& s) { s.writeRemoteTokenRefresh("refreshed", "dev-1", std::nullopt, std::nullopt); },
         R"({"status":"refreshed","device_id":"dev-1"})"},
        {"remote_token_refresh",
         [](auto& s) { s.writeRemoteTokenRefresh("failed", "dev-1", false, 401); },
         R"({"status":"failed","device_id":"dev-1","key_rotated":false,"status_code":401})"},
        {"remote_enrollment",
         [](auto& s) { s.writeRemoteEnrollment("enrolled", "dev-1", 2, "pairing_code", true, 201); },
         R"({"status":"enrolled","device_id":"dev-1","child_count":2,"enrollment_method":"pairing_code",)"
         R"("has_public_key":true,"status_code":201})"},
        {"remote_enrollment",
         [](auto& s) { s.writeRemoteEnrollment("skipped", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt); },
         R"({"status":"skipped"})"},
        {"remote_usage_upload",
         [](auto& s) { s.writeRemoteUsageUpload("uploaded", "1001", "2026-03-04", 5, 200); },
         R"({"status":"uploaded","subject_platform_id":"1001","usage_date":"2026-03-04","target_count":5,"status_code":200})"},
        {"remote_usage_upload",
         [](auto& s) { s.writeRemoteUsageUpload("failed", std::nullopt, "", std::nullopt, std::nullopt); },
         R"({"status":"failed","usage_date":""})"},
        {"remote_policy_refresh",
         [](auto& s) { s.writeRemotePolicyRefresh("updated", 4, 5, 200); },
         R"({"status":"updated","known_revision":4,"policy_revision":5,"status_code":200})"},
        {"remote_sync_check",
         [](auto& s) { s.writeRemoteSyncCheck("ok", 200, 5, 4, true, false); },
         R"({"status":"ok","status_code":200,"policy_revision":5,"known_policy_revision":4,"policy_changed":true,)"
         R"("commands_pending":false})"},
        {"remote_sync_check",
         [](auto& s) { s.writeRemoteSyncCheck("failed", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt); },
         R"({"status":"failed"})"},
        {"remote_guidance_received",
         [](auto& s) { s.writeRemoteGuidanceReceived("c-3", "m-1", "1001", "bedtime", " Time for bed ", 2, true); },
         R"({"command_id":"c-3","message_id":"m-1","subject_platform_id":"1001","category":"bedtime",)"
         R"("title":" Time for bed ","suggested_action_count":2,"urgent":true})"},
        {"vantor_report_upload",
         [](auto& s) { s.writeVantorReportUpload("uploaded", "r-1", "healthy", "enabled", 202, std::nullopt); },
         R"({"status":"uploaded","report_id":"r-1","overall_health":"healthy","system_integrity_protection":"enabled",)"
         R"("status_code":202})"},
        {"vantor_report_upload",
         [](auto& s) { s.writeVantorReportUpload("skipped", "r-2", "degraded", "unknown", std::nullopt, "no_session"); },
         R"({"status":"skipped","report_id":"r-2","overall_health":"degraded","system_integrity_protection":"unknown",)"
         R"("reason":"no_session"})"},
        {"watched_accounts_reconciled",
         [](auto& s) {
             s.writeWatchedAccountsReconciled({"policy_refresh", 7, std::nullopt, "changed", std::nullopt, 2, {"1002"},
                                               {}, {"1003"}, 1, std::nullopt});
         },
         R"({"trigger":"policy_refresh","policy_revision":7,"status":"changed","watched_count":2,"added_sids":["1002"],)"
         R"("removed_sids":[],"withheld_removed_sids":["1003"],"skipped_invalid_sids":1})"},
        {"local_accounts_scanned",
         [](auto& s) { s.writeLocalAccountsScanned({"s-1", "timer", std::nullopt, 4, 2, "abc", "changed", "sudo", std::nullopt}); },
         R"({"scan_id":"s-1","trigger":"timer","total_seen":4,"eligible":2,"hash":"abc","upload_reason":"changed",)"
         R"("admin_group":"sudo"})"},
        {"local_accounts_reported",
         [](auto& s) { s.writeLocalAccountsReported({"s-1", "command", "c-4", 200, 2, {}, "2026-03-04T12:00:00Z"}); },
         R"({"scan_id":"s-1","trigger":"command","command_id":"c-4","status_code":200,"accepted":2,"new_sids":[],)"
         R"("last_report_at":"2026-03-04T12:00:00Z"})"},
        {"remote_web_observation_upload",
         [](auto& s) {
             s.writeRemoteWebObservationUpload("uploaded", "1001", "withheld_off", 3, 3, 2, 200,
                                               std::vector<std::string>{});
         },
         R"({"status":"uploaded","subject_platform_id":"1001","reason":"withheld_off","visit_count":3,"received":3,)"
         R"("upserted":2,"status_code":200,"hosts":[]})"},
        {"remote_web_observation_upload",
         [](auto& s) {
             s.writeRemoteWebObservationUpload("failed", std::nullopt, "timeout", std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt);
         },
         R"({"status":"failed","reason":"timeout"})"},
        {"remote_web_observation_upload",
         [manyHosts](auto& s) {
             s.writeRemoteWebObservationUpload("uploaded", "1001", std::nullopt, 300, std::nullopt, std::nullopt,
                                               std::nullopt, manyHosts);
         },
         Json{{"status", "uploaded"}, {"subject_platform_id", "1001"}, {"visit_count", 300}, {"hosts", manyHostsJson}}
             .dump()},
        {"remote_web_observation_upload_summary",
         [](auto& s) { s.writeRemoteWebObservationUploadSummary("partial", 1, 2, 9); },
         R"({"status":"partial","uploaded_count":1,"failed_count":2,"visit_count":9})"},
        {"remote_observation_upload",
         [](auto& s) { s.writeRemoteObservationUpload("uploaded", "1001", 4, 4, 3, 200); },
         R"({"status":"uploaded","subject_platform_id":"1001","observation_count":4,"received":4,"upserted":3,)"
         R"("status_code":200})"},
        {"api_version_mismatch",
         [](auto& s) { s.writeApiVersionMismatch({"2026-10-30", std::nullopt, "POST", "/v1/devices/d/commands", 200}); },
         R"({"requested":"2026-10-30","served":null,"method":"POST","path":"/v1/devices/d/commands","status":200})"},
        {"api_version_mismatch",
         [](auto& s) { s.writeApiVersionMismatch({"2026-10-30", "2027-01-01", "GET", "", 400}); },
         R"({"requested":"2026-10-30","served":"2027-01-01","method":"GET","path":"","status":400})"},
        {"local_wipe",
         [](auto& s) { s.writeLocalWipe("requested", "command", "dev-1", "c-5", std::nullopt); },
         R"({"status":"requested","trigger":"command","device_id":"dev-1","command_id":"c-5"})"},
        {"local_wipe",
         [](auto& s) { s.writeLocalWipe("failed", "server_deleted", "dev-1", std::nullopt, "disk full"); },
         R"({"status":"failed","trigger":"server_deleted","device_id":"dev-1","error":"disk full"})"},
        {"remote_token_refresh_backoff",
         [](auto& s) { s.writeRemoteTokenRefreshBackoff({"backing_off", "dev-1", 3, 12.5, 503, std::nullopt, 90.25}); },
         R"({"status":"backing_off","device_id":"dev-1","consecutive_failures":3,"delay_seconds":12.5,)"
         R"("status_code":503,"outage_seconds":90.25})"},
        {"web_report_withheld",
         [](auto& s) { s.writeWebReportWithheld({"1001", "usage", {"a.example", "b.example"}, "monitoring_off", std::nullopt}); },
         R"({"subject_platform_id":"1001","channel":"usage","hosts":["a.example","b.example"],"reason":"monitoring_off"})"},
        {"web_monitoring_pick_sent",
         [](auto& s) { s.writeWebMonitoringPickSent({"1001", "sites", "pick", "sent", 200, std::nullopt}); },
         R"({"subject_platform_id":"1001","level":"sites","route":"pick","outcome":"sent","status_code":200})"},
        {"pairing_status",
         [](auto& s) { s.writePairingStatus({"pending", "k-1"}); },
         R"({"status":"pending","key_id":"k-1"})"},
        {"vantor_event_recorded",
         [](auto& s) { s.writeVantorEventRecorded({"e-2", "target_blocked", "1001", "e-1", 1709550000000}); },
         R"({"event_id":"e-2","kind":"target_blocked","platform_account_id":"1001","cause_event_id":"e-1",)"
         R"("device_sequence":1709550000000})"},
        {"vantor_event_recorded",
         [](auto& s) { s.writeVantorEventRecorded({"e-1", "time_ran_out", "1001", std::nullopt, 7}); },
         R"({"event_id":"e-1","kind":"time_ran_out","platform_account_id":"1001","device_sequence":7})"},
        {"vantor_events_flushed",
         [](auto& s) { s.writeVantorEventsFlushed({200, 198, 2, 3, 200, "accepted", 10, 209}); },
         R"({"sent":200,"accepted":198,"duplicates":2,"dropped_count":3,"http_status":200,"outcome":"accepted",)"
         R"("first_device_sequence":10,"last_device_sequence":209})"},
        {"vantor_events_flushed",
         [](auto& s) {
             s.writeVantorEventsFlushed({5, std::nullopt, std::nullopt, 0, std::nullopt, "kept_for_retry", 1, 5});
         },
         R"({"sent":5,"dropped_count":0,"outcome":"kept_for_retry","first_device_sequence":1,"last_device_sequence":5})"},
        {"vantor_event_outbox_dropped",
         [](auto& s) { s.writeVantorEventOutboxDropped({1, "full", 4, 2000}); },
         R"({"dropped":1,"reason":"full","dropped_count":4,"outbox_count":2000})"},
        {"remote_cadence_applied",
         [](auto& s) { s.writeRemoteCadenceApplied({"idle", "active", 30, 600, 60, 300, 3600}); },
         R"({"previous_tier":"idle","tier":"active","check_seconds":30,"idle_seconds":600,"usage_seconds":60,)"
         R"("observe_seconds":300,"accounts_seconds":3600})"},
    };
}

class RemoteSyncDiagnosticsTest : public ::testing::Test {
protected:
    MonitorDiagnostics writer(bool enabled) {
        return MonitorDiagnostics({.enabled = enabled, .filePath = logFile}, clock, ::norvale::daemon::testing::systemFiles(), [](std::string_view) {}, &logSink);
    }

    testing::TemporaryDirectory root;
    fs::path logFile = root / "logs/monitor.jsonl";
    platform::testing::FakeWallClock clock{contracts::Timestamp{std::chrono::sys_days(std::chrono::year{2026} / 3 / 4)}};
    platform::CapturingLogSink logSink;
};

TEST_F(RemoteSyncDiagnosticsTest, EveryOperationWritesOneLineWithItsExactPayload) {
    const auto operations = everyOperation();
    std::set<std::string> events;
    for (const auto& operation : operations) {
        fs::remove(logFile);
        auto diagnostics = writer(true);
        operation.call(diagnostics);

        const std::string text = testing::TemporaryDirectory::read(logFile);
        ASSERT_FALSE(text.empty()) << operation.event;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << operation.event;
        const Json line = Json::parse(text);
        EXPECT_EQ(line["timestamp_utc"], "2026-03-04T00:00:00.000Z");
        EXPECT_EQ(line["event"], operation.event);
        EXPECT_EQ(line["payload"], Json::parse(operation.payload)) << operation.event;
        events.insert(operation.event);
    }
    EXPECT_EQ(events.size(), 24u) << "every operation of the channel is covered";
}

TEST_F(RemoteSyncDiagnosticsTest, WhenOffNoOperationTouchesTheLog) {
    auto diagnostics = writer(false);
    for (const auto& operation : everyOperation()) operation.call(diagnostics);
    EXPECT_FALSE(fs::exists(root / "logs"));
}

}  // namespace
}  // namespace norvale::daemon
