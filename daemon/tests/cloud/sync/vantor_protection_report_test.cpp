// The protection report: its whole document for each integrity state, and its upload through the
// fake cloud service with the record each outcome writes.
#include "cloud/sync/vantor_protection_report.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud/connection/vantor_build_info.hpp"
#include "../device_session_harness.hpp"
#include "local_account_endpoints.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using fake_cloud::Behaviour;
using platform::SystemIntegrityProtectionState;
using Json = nlohmann::json;

const contracts::Timestamp kReportTime =
    contracts::Timestamp{sys_days(year{2024} / 5 / 1)} + hours(8) + minutes(30) + milliseconds(750);

Json documentOf(const VantorProtectionReport& report) {
    const auto text = report.encoded();
    EXPECT_TRUE(text.has_value());
    return Json::parse(text.value_or("null"));
}

Json goldenReport(const std::string& health, const std::string& summary, const std::string& sipCheck, Json findings,
                  Json detected, const std::string& version = "macos-1.4.2") {
    return Json{{"schema_version", 1},
                {"report_id", "0d9c7a52-3b1e-4c55-9a43-1f2e3d4c5b6a"},
                {"generated_at", "2024-05-01T08:30:00Z"},
                {"vantor_version", version},
                {"service_status", "running"},
                {"overall_health", health},
                {"summary", summary},
                {"checks", {{{"key", "mr_service"}, {"status", "pass"}},
                            {{"key", "system_integrity_protection"}, {"status", sipCheck}}}},
                {"findings", std::move(findings)},
                {"repair_actions", Json::array()},
                {"detected_status", std::move(detected)},
                {"system", {{"platform", "macos"}, {"os_version", "Debian GNU/Linux 12 (bookworm)"}}}};
}

VantorProtectionReport reportFor(const SystemIntegrityProtectionState& state, const std::string& version = "1.4.2") {
    return VantorProtectionReport::build(state, version, "Debian GNU/Linux 12 (bookworm)",
                                         "0d9c7a52-3b1e-4c55-9a43-1f2e3d4c5b6a", kReportTime);
}

TEST(VantorProtectionReport, WritesTheWholeDocumentForEachState) {
    struct Case {
        SystemIntegrityProtectionState state;
        Json golden;
    };
    const std::vector<Case> cases{
        {SystemIntegrityProtectionState::fromActiveConfig(0),
         goldenReport("healthy", "All protections active.", "pass", Json::array(),
                      {{"system_integrity_protection", "enabled"}, {"csr_active_config", 0}})},
        {SystemIntegrityProtectionState::fromActiveConfig(0x67),
         goldenReport("warning",
                      "System Integrity Protection is off on this Mac, so Vantor can't fully protect its own settings. "
                      "Time limits still apply. To turn it back on: restart into Recovery, open Utilities > Terminal, "
                      "run `csrutil enable`, then restart.",
                      "fail", {{{"kind", "system_integrity_protection_off"}, {"detail", "csr active config 0x67"}}},
                      {{"system_integrity_protection", "disabled"}, {"csr_active_config", 103}})},
        {SystemIntegrityProtectionState::unknown("csr_get_active_config unavailable"),
         goldenReport("warning",
                      "Vantor couldn't confirm that System Integrity Protection is on for this Mac. Time limits still "
                      "apply.",
                      "unknown",
                      {{{"kind", "system_integrity_protection_unknown"}, {"detail", "csr_get_active_config unavailable"}}},
                      {{"system_integrity_protection", "unknown"}})},
    };
    for (const auto& c : cases) EXPECT_EQ(documentOf(reportFor(c.state)), c.golden) << c.state.token();

    EXPECT_EQ(documentOf(reportFor(SystemIntegrityProtectionState::fromActiveConfig(0x80000000), "dev"))["vantor_version"],
              "macos-dev");
    EXPECT_EQ(reportFor(SystemIntegrityProtectionState::fromActiveConfig(0xffffffff)).findings[0].detail,
              "csr active config 0xffffffff");
}

TEST(VantorProtectionReport, TheHostsSourceGivesEachReportANewIdAndTheCurrentTime) {
    contracts::Timestamp now = kReportTime;
    const auto source = protectionReportSource(SystemIntegrityProtectionState::fromActiveConfig(2),
                                               [&now] { return now; }, "Debian GNU/Linux 12 (bookworm)");
    const auto first = source();
    now += minutes(15);
    const auto second = source();
    EXPECT_EQ(first.reportId.size(), 36u);
    EXPECT_NE(first.reportId, second.reportId);
    EXPECT_EQ(second.generatedAt, contracts::Timestamp{sys_days(year{2024} / 5 / 1)} + hours(8) + minutes(45));
    EXPECT_EQ(first.vantorVersion, "macos-" + VantorBuildInfo::version().value_or("dev"));
    auto expected = VantorProtectionReport::build(SystemIntegrityProtectionState::disabled(2), "x", "y",
                                                  second.reportId, second.generatedAt);
    expected.vantorVersion = second.vantorVersion;
    expected.system.osVersion = "Debian GNU/Linux 12 (bookworm)";
    EXPECT_EQ(second, expected);
}

TEST(VantorProtectionReport, ReadsTheSystemNameFromOsRelease) {
    testing::TemporaryDirectory folder;
    struct Case {
        std::string content;
        std::string text;
    };
    const std::vector<Case> cases{
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Plain\n", "Plain"},
        {"NAME=Nothing\n", "Linux"},
    };
    for (const auto& c : cases) {
        std::ofstream(folder.path() / "os-release") << c.content;
        EXPECT_EQ(operatingSystemVersionText(folder.path() / "os-release"), c.text) << c.content;
    }
    EXPECT_EQ(operatingSystemVersionText(folder.path() / "missing"), "Linux");
}

class ProtectionUploadSink final : public ::norvale::daemon::testing::QuietRemoteSyncSink {
public:
    // "status|reportId|health|sip|statusCode|reason", "-" for an absent value.
    void writeVantorReportUpload(const Text& status, const Text& reportId, const Text& overallHealth,
                                 const Text& sip, OptionalInteger statusCode, const OptionalText& reason) override {
        std::lock_guard lock(mutex);
        uploads.push_back(status + "|" + reportId + "|" + overallHealth + "|" + sip + "|" +
                          (statusCode ? std::to_string(*statusCode) : "-") + "|" + reason.value_or("-"));
    }
    std::mutex mutex;
    std::vector<std::string> uploads;
};

struct ProtectionUploadHarness {
    explicit ProtectionUploadHarness(bool enabled = true, bool paired = true) {
        session.dependencies.options.enabled = enabled;
        session.dependencies.diagnostics = &sink;
        if (paired) session.storeDevice(30 * 86400.0);
    }
    testing::SessionHarness session;
    fake_cloud::LocalAccountEndpoints endpoints{session.cloud};
    ProtectionUploadSink sink;
    VantorProtectionReport report = reportFor(SystemIntegrityProtectionState::unknown("csr_get_active_config unavailable"));
};

TEST(VantorProtectionReport, UploadRecordsEachOutcome) {
    struct Case {
        bool enabled;
        bool paired;
        std::optional<Behaviour> answer;
        std::optional<long> result;
        std::string record;
    };
    const std::string id = "0d9c7a52-3b1e-4c55-9a43-1f2e3d4c5b6a";
    const std::vector<Case> cases{
        {false, true, std::nullopt, std::nullopt, "skipped|" + id + "|warning|unknown|-|remote_disabled"},
        {true, false, std::nullopt, std::nullopt, "skipped|" + id + "|warning|unknown|-|no_session"},
        {true, true, std::nullopt, 201, "uploaded|" + id + "|warning|unknown|201|-"},
        {true, true, Behaviour::json(500, "{}"), 500, "failed|" + id + "|warning|unknown|500|-"},
        {true, true, Behaviour::json(403, "{}"), 403, "failed|" + id + "|warning|unknown|403|-"},
    };
    for (const auto& c : cases) {
        ProtectionUploadHarness h(c.enabled, c.paired);
        if (c.answer) h.endpoints.answerNextProtectionReport(*c.answer);
        const auto result = uploadVantorReport(h.session.client(), h.report);
        ASSERT_TRUE(result.has_value()) << c.record;
        EXPECT_EQ(*result, c.result) << c.record;
        EXPECT_EQ(h.sink.uploads, std::vector<std::string>{c.record});
        EXPECT_EQ(h.session.auth.enrollments(), 0) << c.record;
        const auto sent = h.endpoints.protectionReports();
        ASSERT_EQ(sent.size(), c.result ? 1u : 0u) << c.record;
        if (c.result) {
            EXPECT_EQ(sent[0].deviceId, "dev-1");
            EXPECT_EQ(sent[0].body, documentOf(h.report));
        }
    }
}

TEST(VantorProtectionReport, UploadFailuresWithoutAnAnswerAreErrorsWithoutARecord) {
    {
        ProtectionUploadHarness h;
        h.session.dependencies.options.baseUrl = "";
        const auto result = uploadVantorReport(h.session.client(), h.report);
        ASSERT_FALSE(result);
        const auto* error = std::get_if<RemoteSyncError>(&result.error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, RemoteSyncError::Kind::missingBaseUrl);
        EXPECT_TRUE(h.sink.uploads.empty());
    }
    {
        ProtectionUploadHarness h;
        h.session.cloud.script("POST", "v1/devices/{id}/vantor/reports", Behaviour::dropping());
        EXPECT_FALSE(uploadVantorReport(h.session.client(), h.report));
        EXPECT_TRUE(h.sink.uploads.empty());
    }
}

}  // namespace
}  // namespace norvale::daemon
