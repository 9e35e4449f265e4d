// The local-account report against the fake cloud service: when a run uploads and why, the exact
// request, result and records, and which answers move the report state.
#include "cloud/sync/local_account_report.hpp"

#include <gtest/gtest.h>

#include "../device_session_harness.hpp"
#include "local_account_endpoints.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using fake_cloud::Behaviour;
using Json = nlohmann::json;

class AccountReportSink final : public ::norvale::daemon::testing::QuietRemoteSyncSink {
public:
    void writeLocalAccountsScanned(const LocalAccountsScannedRecord& record) override {
        std::lock_guard lock(mutex);
        scanned.push_back(record);
    }
    void writeLocalAccountsReported(const LocalAccountsReportedRecord& record) override {
        std::lock_guard lock(mutex);
        reported.push_back(record);
    }
    std::mutex mutex;
    std::vector<LocalAccountsScannedRecord> scanned;
    std::vector<LocalAccountsReportedRecord> reported;
};

class SwappableAccountProbe final : public LocalAccountProbe {
public:
    LocalAccountProbeSnapshot capture() override {
        ++captures;
        return snapshot;
    }
    LocalAccountProbeSnapshot snapshot;
    int captures = 0;
};

LocalAccountProbeRow reportRow(std::uint32_t uid, std::string name, std::string shell = "/bin/bash") {
    return {.uid = uid, .name = std::move(name), .homeDirectory = "/home/x", .shell = shell,
            .isDisabled = SystemLocalAccountProbe::isDisabledShell(shell)};
}

struct ReportHarness {
    explicit ReportHarness(bool enabled = true, bool paired = true, std::int64_t heartbeatHours = 24) {
        session.dependencies.options.enabled = enabled;
        session.dependencies.options.localAccountReportHeartbeatHours = heartbeatHours;
        session.dependencies.diagnostics = &sink;
        if (paired) session.storeDevice(30 * 86400.0);
        auto owned = std::make_unique<SwappableAccountProbe>();
        probe = owned.get();
        probe->snapshot = {.accounts = {reportRow(501, "alice"), reportRow(0, "root"), reportRow(1000, "", "/usr/sbin/nologin")},
                           .adminGroup = AdminGroupMembership::read({"alice"})};
        collector = std::make_unique<LocalAccountInventoryCollector>(
            std::move(owned), LocalAccountInventoryCollector::Settings{.firstPersonUid = 500,
                                                                       .lastLoginFile = session.root.path() / "lastlog",
                                                                       .loginRecordsFile = session.root.path() / "wtmp"});
        report = std::make_unique<LocalAccountReport>(session.client(), *collector,
                                                      [this] { return "scan-" + std::to_string(++scans); });
    }

    LocalAccountReportResult run(const std::string& trigger, seconds after, bool allowHeartbeat = true,
                                 std::optional<std::string> commandId = std::nullopt) {
        auto result = report->upload(trigger, commandId, allowHeartbeat, testing::sessionTestStart + after);
        EXPECT_TRUE(result.has_value()) << (result ? "" : message(result.error()));
        return result.value_or(LocalAccountReportResult{});
    }

    testing::SessionHarness session;
    fake_cloud::LocalAccountEndpoints endpoints{session.cloud};
    AccountReportSink sink;
    SwappableAccountProbe* probe = nullptr;
    std::unique_ptr<LocalAccountInventoryCollector> collector;
    std::unique_ptr<LocalAccountReport> report;
    int scans = 0;
};

TEST(LocalAccountReport, SwitchedOffOrUnpairedSkipsWithoutReadingAccounts) {
    {
        ReportHarness h(false);
        EXPECT_EQ(h.run("periodic", 0s), LocalAccountReportResult::skipped("scan-1", "periodic", "remote_disabled", 0));
        EXPECT_EQ(h.probe->captures, 0);
        EXPECT_TRUE(h.session.cloud.requests().empty());
        EXPECT_TRUE(h.sink.scanned.empty());
    }
    {
        ReportHarness h(true, false);
        EXPECT_EQ(h.run("startup", 0s), LocalAccountReportResult::skipped("scan-1", "startup", "no_session", 0));
        EXPECT_EQ(h.probe->captures, 0);
        EXPECT_EQ(h.session.auth.enrollments(), 0) << "the report never enrolls";
        EXPECT_TRUE(h.session.cloud.requests().empty());
        EXPECT_TRUE(h.sink.scanned.empty());
    }
    {
        ReportHarness h;
        h.session.dependencies.options.baseUrl = "";
        h.session.built.reset();
        h.report = std::make_unique<LocalAccountReport>(h.session.client(), *h.collector);
        const auto result = h.report->upload("periodic", std::nullopt, true, testing::sessionTestStart);
        ASSERT_FALSE(result);
        const auto* error = std::get_if<RemoteSyncError>(&result.error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, RemoteSyncError::Kind::missingBaseUrl);
        EXPECT_TRUE(h.sink.scanned.empty());
    }
}

TEST(LocalAccountReport, TheFirstRunUploadsTheWholeListWithItsRecords) {
    ReportHarness h;
    EXPECT_EQ(h.run("startup", 0s), LocalAccountReportResult::uploaded("scan-1", "startup", 2, 2, 200));

    const auto sent = h.endpoints.accountReports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].deviceId, "dev-1");
    EXPECT_EQ(sent[0].body, (Json{{"scan_id", "scan-1"},
                                 {"trigger", "startup"},
                                 {"accounts",
                                  {{{"sid", "1000"}, {"account_type", "local"}, {"enabled", false},
                                    {"never_signed_in", true}, {"is_admin", false}},
                                   {{"sid", "501"}, {"sam_name", "alice"}, {"account_type", "local"}, {"enabled", true},
                                    {"never_signed_in", true}, {"is_admin", true}}}}}))
        << "no command_id without a command, no sam_name without a name";

    const auto hash = h.collector->collect().hash;
    ASSERT_EQ(h.sink.scanned.size(), 1u);
    EXPECT_EQ(h.sink.scanned[0], (LocalAccountsScannedRecord{"scan-1", "startup", std::nullopt, 3, 2, hash,
                                                             "hash_changed", "read", std::nullopt}));
    ASSERT_EQ(h.sink.reported.size(), 1u);
    EXPECT_EQ(h.sink.reported[0], (LocalAccountsReportedRecord{"scan-1", "startup", std::nullopt, 200, 2,
                                                               {"1000", "501"}, "2026-06-02T07:00:00Z"}));
}

TEST(LocalAccountReport, UploadsWhenForcedChangedOrDueAndOtherwiseSkips) {
    struct Step {
        std::string trigger;
        seconds after;
        bool allowHeartbeat;
        bool renameAlice;  // changes the inventory before the run
        std::optional<std::string> uploadReason;  // none: skipped "unchanged"
    };
    const std::vector<Step> steps{
        {"periodic", 0s, true, false, "hash_changed"},
        {"periodic", 1h, true, false, std::nullopt},
        {"Command", 2h, true, false, std::nullopt},
        {"session-observed", 2h, true, false, std::nullopt},
        {"command", 2h, true, false, "forced"},
        {"session_observed", 3h, true, false, "forced"},
        {"periodic", 3h + 24h - 1s, true, false, std::nullopt},
        {"periodic", 3h + 24h, false, false, std::nullopt},
        {"periodic", 3h + 24h, true, false, "heartbeat"},
        {"periodic", 0s, true, false, std::nullopt},  // the clock set back before the last upload
        {"periodic", 0s, false, true, "hash_changed"},
        {"startup", 1h, true, false, std::nullopt},
    };
    ReportHarness h;
    std::size_t uploads = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        if (step.renameAlice) h.probe->snapshot.accounts[0].name = "alice2";
        const auto result = h.run(step.trigger, step.after, step.allowHeartbeat);
        const std::string scanId = "scan-" + std::to_string(i + 1);
        if (step.uploadReason) {
            ++uploads;
            EXPECT_EQ(result, LocalAccountReportResult::uploaded(scanId, step.trigger, 2, 2, 200)) << "step " << i;
        } else {
            EXPECT_EQ(result, LocalAccountReportResult::skipped(scanId, step.trigger, "unchanged", 2)) << "step " << i;
        }
        ASSERT_EQ(h.sink.scanned.size(), i + 1);
        EXPECT_EQ(h.sink.scanned[i].uploadReason, step.uploadReason) << "step " << i;
        EXPECT_EQ(h.endpoints.accountReports().size(), uploads) << "step " << i;
    }
}

TEST(LocalAccountReport, AHeartbeatSettingBelowOneHourCountsAsOneHour) {
    struct Case {
        std::int64_t hours;
        seconds period;
    };
    for (const Case& c : std::vector<Case>{{0, 1h}, {-5, 1h}, {1, 1h}, {24, 24h}}) {
        EXPECT_EQ(LocalAccountReport::heartbeatPeriod(c.hours), c.period) << c.hours;
        ReportHarness h(true, true, c.hours);
        h.run("periodic", 0s);
        EXPECT_EQ(h.run("periodic", c.period - 1s).status, "skipped") << c.hours;
        EXPECT_EQ(h.run("periodic", c.period).status, "uploaded") << c.hours;
    }
    // Hours beyond what seconds can count are clamped rather than overflowing.
    EXPECT_GT(LocalAccountReport::heartbeatPeriod(std::numeric_limits<std::int64_t>::max()).count(), 0);
}

TEST(LocalAccountReport, OnlyATwoHundredAnswerMovesTheReportState) {
    ReportHarness h;
    h.endpoints.answerNextAccountReport(Behaviour::json(500, R"({"error":"boom"})"));
    EXPECT_EQ(h.run("command", 0s, true, "cmd-7"), LocalAccountReportResult::failed("scan-1", "command", 2, 500));
    ASSERT_EQ(h.sink.reported.size(), 1u);
    EXPECT_EQ(h.sink.reported[0], (LocalAccountsReportedRecord{"scan-1", "command", "cmd-7", 500, 0, {}, std::nullopt}));
    EXPECT_EQ(h.endpoints.accountReports()[0].body["command_id"], "cmd-7");

    // Refused, so the next periodic run sends again as a change.
    h.endpoints.answerNextAccountReport(Behaviour::json(200, ""));
    EXPECT_EQ(h.run("periodic", 1min), LocalAccountReportResult::uploaded("scan-2", "periodic", 2, 0, 200));
    EXPECT_EQ(h.sink.scanned[1].uploadReason, "hash_changed");
    EXPECT_EQ(h.sink.reported[1], (LocalAccountsReportedRecord{"scan-2", "periodic", std::nullopt, 200, 0, {}, std::nullopt}));

    // An unreadable 2xx answer still stored the hash.
    EXPECT_EQ(h.run("periodic", 2min).skipReason, "unchanged");

    // A failed exchange records the scan only and leaves the state as it was.
    h.probe->snapshot.accounts.pop_back();
    h.session.cloud.script("POST", "v1/devices/{id}/local-accounts", Behaviour::dropping());
    EXPECT_FALSE(h.report->upload("periodic", std::nullopt, true, testing::sessionTestStart + 3min));
    EXPECT_EQ(h.sink.scanned.size(), 4u);
    EXPECT_EQ(h.sink.reported.size(), 2u);
    EXPECT_EQ(h.run("periodic", 4min).status, "uploaded");
    EXPECT_EQ(h.sink.scanned[4].uploadReason, "hash_changed");
}

TEST(LocalAccountReport, AnEmptyInventoryIsStillSentWhenItChanged) {
    ReportHarness h;
    h.probe->snapshot.accounts = {reportRow(2, "bin")};
    EXPECT_EQ(h.run("periodic", 0s), LocalAccountReportResult::uploaded("scan-1", "periodic", 0, 0, 200));
    EXPECT_EQ(h.endpoints.accountReports()[0].body["accounts"], Json::array());
    EXPECT_EQ(h.sink.scanned[0].totalSeen, 1);
    EXPECT_EQ(h.sink.scanned[0].hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(h.run("periodic", 1min).skipReason, "unchanged");
}

TEST(LocalAccountReport, AnUnreadableAdminGroupIsNamedInTheScan) {
    ReportHarness h;
    h.probe->snapshot.adminGroup = AdminGroupMembership::unreadable("admin_group_not_found");
    h.run("startup", 0s);
    ASSERT_EQ(h.sink.scanned.size(), 1u);
    EXPECT_EQ(h.sink.scanned[0].adminGroup, "unreadable");
    EXPECT_EQ(h.sink.scanned[0].adminGroupError, "admin_group_not_found");
    EXPECT_EQ(h.endpoints.accountReports()[0].body["accounts"][1]["is_admin"], false);
}

}  // namespace
}  // namespace norvale::daemon
