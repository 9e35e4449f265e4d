#include "entry/vantor_admin_runner.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "entry_test_support.hpp"
#include "host_test_support.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "../support/system_files.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using contracts::VantorSafeguardConfiguration;
using contracts::VantorSafeguardStore;
using contracts::coding::Json;
using Kind = PairingOutcome::Kind;

VantorAdminCommand::Pair pairOptions(std::string code, std::string apiUrl = "", std::string deviceName = "") {
    VantorAdminCommand::Pair pair;
    pair.pairingCode = std::move(code);
    pair.apiUrl = std::move(apiUrl);
    pair.deviceName = std::move(deviceName);
    return pair;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class AdminRunnerTest : public ::testing::Test {
protected:
    AdminRunnerTest() {
        environment.variables["NORVALE_DATA_ROOT"] = (root / "data").string();
        monitoring.enableDiagnostics = true;
    }

    VantorAdminRunner runner() {
        return VantorAdminRunner({.monitoring = monitoring,
                                  .remoteSync = remoteSync,
                                  .safeguardsPath = destination.string(),
                                  .isRoot = [this] { return isRoot; },
                                  .pairing = withPairing ? pairing.factory() : PairingRunFactory{},
                                  .pollSeconds = 2,
                                  .safeguards = testing::plainSafeguardStore(),
                                  .environment = &environment,
                                  .clock = &clock,
                                  .files = &::norvale::daemon::testing::systemFiles(),
                                  .diagnosticsErrors = [this](std::string_view text) { logErrors.emplace_back(text); },
                                  .credentialsChanged = [this](const HostEnvironment& told) {
                                      EXPECT_EQ(&told, &environment);
                                      ++daemonsTold;
                                      return noticeOutcome;
                                  }});
    }

    std::vector<Json> log() const { return testing::jsonLines(root / "data/logs/monitor.jsonl"); }

    // The one record of the run, which must be `event`.
    Json onlyPayload(std::string_view event) const {
        const auto lines = log();
        EXPECT_EQ(lines.size(), 1u);
        if (lines.size() != 1) return Json();
        EXPECT_EQ(lines[0]["event"], event);
        return lines[0]["payload"];
    }

    VantorSafeguardConfiguration installed() const {
        return VantorSafeguardStore::decode(testing::TemporaryDirectory::read(destination)).value();
    }

    testing::TemporaryDirectory root;
    testing::FakeHostEnvironment environment;
    platform::testing::FakeWallClock clock;
    MonitoringOptions monitoring;
    RemoteSyncOptions remoteSync;
    fs::path destination = root / "data/vantor-safeguards.json";
    bool isRoot = true;
    bool withPairing = true;
    testing::FakePairing pairing;
    std::vector<std::string> logErrors;
    // The running daemon told that the credentials changed, and how that went.
    int daemonsTold = 0;
    std::expected<void, std::string> noticeOutcome;
};

// --- not root -----------------------------------------------------------------------------------

TEST_F(AdminRunnerTest, NotRootAnswersEveryCommandAndTouchesNothing) {
    isRoot = false;
    root.write("source.json", *VantorSafeguardStore::encode({}));
    const std::vector<std::pair<VantorAdminCommand, std::string>> cases = {
        {VantorAdminCommand::pair(pairOptions("123456", "https://api.example")), "VERDICT vantor_pair=not_root"},
        {VantorAdminCommand::pairWait(pairOptions("", "https://api.example")), "VERDICT vantor_pair=not_root"},
        {VantorAdminCommand::installSafeguards((root / "source.json").string()), "VERDICT vantor_safeguards=not_root"},
    };
    for (const auto& [command, line] : cases) {
        EXPECT_EQ(runner().run(command), (VantorAdminResult{line, 1}));
    }
    EXPECT_FALSE(fs::exists(root / "data"));
    EXPECT_TRUE(pairing.calls.empty());
    EXPECT_FALSE(pairing.remoteSync);
}

// --- installing safeguards ----------------------------------------------------------------------

TEST_F(AdminRunnerTest, InstallWritesTheSourceAsDecodedWithMode0644AndRecordsIt) {
    VantorSafeguardConfiguration source;
    source.watchedAccountUids = {"1001", "1002"};
    source.childWebMonitoring = std::map<std::string, std::string>{{"1001", "sites"}, {"1002", "off"}};
    source.remoteEnabled = true;
    const std::string sourceText = *VantorSafeguardStore::encode(source);
    const fs::path sourceFile = root.write("incoming/source.json", sourceText);
    // An older file with other values and a tighter mode is replaced whole.
    VantorSafeguardConfiguration older;
    older.remoteDeviceId = "old-device";
    root.write("data/vantor-safeguards.json", *VantorSafeguardStore::encode(older));
    ::chmod(destination.c_str(), 0600);

    EXPECT_EQ(runner().run(VantorAdminCommand::installSafeguards(sourceFile.string())),
              (VantorAdminResult{"VERDICT vantor_safeguards=installed", 0}));

    EXPECT_EQ(installed(), source);
    EXPECT_EQ(modeOf(destination), 0644u);
    EXPECT_EQ(testing::TemporaryDirectory::read(sourceFile), sourceText);
    EXPECT_EQ(onlyPayload("safeguards_installed"),
              Json::parse(R"({"status":"installed","path":")" + destination.string() +
                          R"(","watched_account_uids":["1001","1002"],)"
                          R"("child_web_monitoring":{"1001":"sites","1002":"off"}})"));
}

struct UnreadableCase {
    const char* name;
    std::optional<std::string> text;  // none: no source file
    std::string detailPart;           // found in the detail
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class AdminRunnerUnreadable : public AdminRunnerTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(AdminRunnerUnreadable, LeavesTheDestinationAndNamesIt) {
    const UnreadableCase& c = GetParam();
    const fs::path sourceFile = root / "source.json";
    if (c.text) root.write("source.json", *c.text);
    const std::string before = *VantorSafeguardStore::encode({});
    root.write("data/vantor-safeguards.json", before);

    const VantorAdminResult result = runner().run(VantorAdminCommand::installSafeguards(sourceFile.string()));

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.line.starts_with("VERDICT vantor_safeguards=unreadable(")) << result.line;
    EXPECT_TRUE(result.line.ends_with(")"));
    EXPECT_NE(result.line.find(c.detailPart), std::string::npos) << result.line;
    EXPECT_EQ(result.line.find('\n'), std::string::npos);
    EXPECT_EQ(testing::TemporaryDirectory::read(destination), before);

    const Json payload = onlyPayload("safeguards_installed");
    EXPECT_EQ(payload["status"], "unreadable");
    EXPECT_EQ(payload["path"], destination.string());
    EXPECT_TRUE(payload.contains("error"));
    EXPECT_FALSE(payload.contains("watched_account_uids"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminRunnerUnreadable,
    ::testing::Values(UnreadableCase{"missing file", std::nullopt, "source.json"},
                      UnreadableCase{"not JSON", "watched: 1001\n", "source.json"},
                      UnreadableCase{"a required key missing", R"({"tamperProofingEnabled": true})",
                                     "childAdminPreventionEnabled"},
                      UnreadableCase{"a value of the wrong type", [] {
                                         Json document = Json::parse(*VantorSafeguardStore::encode({}));
                                         document["remoteEnabled"] = 3;
                                         return document.dump();
                                     }(), "remoteEnabled"}));

TEST_F(AdminRunnerTest, InstallThatCannotWriteReportsWriteFailedWithTheAccounts) {
    VantorSafeguardConfiguration source;
    source.watchedAccountUids = {"1001"};
    const fs::path sourceFile = root.write("source.json", *VantorSafeguardStore::encode(source));
    root.write("blocker", "a file where a folder should be");
    destination = root / "blocker/vantor-safeguards.json";

    const VantorAdminResult result = runner().run(VantorAdminCommand::installSafeguards(sourceFile.string()));

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.line.starts_with("VERDICT vantor_safeguards=write_failed(")) << result.line;
    const Json payload = onlyPayload("safeguards_installed");
    EXPECT_EQ(payload["status"], "write_failed");
    EXPECT_EQ(payload["path"], destination.string());
    EXPECT_EQ(payload["watched_account_uids"], Json::parse(R"(["1001"])"));
    EXPECT_FALSE(payload.contains("child_web_monitoring"));
    EXPECT_TRUE(payload.contains("error"));
}

TEST_F(AdminRunnerTest, WithDiagnosticsOffNothingIsLogged) {
    monitoring.enableDiagnostics = false;
    const fs::path sourceFile = root.write("source.json", *VantorSafeguardStore::encode({}));
    EXPECT_EQ(runner().run(VantorAdminCommand::installSafeguards(sourceFile.string())).exitCode, 0);
    EXPECT_TRUE(log().empty());
}

// --- pairing ------------------------------------------------------------------------------------

TEST_F(AdminRunnerTest, WithoutAnyBaseUrlPairingStopsBeforeBuildingAnything) {
    for (const auto& command : {VantorAdminCommand::pair(pairOptions("123456")), VantorAdminCommand::pairWait({})}) {
        EXPECT_EQ(runner().run(command), (VantorAdminResult{"VERDICT vantor_pair=no_api_url", 1}));
    }
    EXPECT_FALSE(pairing.remoteSync);
    EXPECT_TRUE(log().empty());
}

TEST_F(AdminRunnerTest, TheFlowGetsTheRunsSettingsAndTheCommandsCode) {
    remoteSync.enabled = false;
    remoteSync.baseUrl = "https://configured.example";
    remoteSync.enrollmentDeviceName = "from settings";
    auto options = pairOptions("12-34 56", "", "Den computer");
    options.timeoutSeconds = 90;
    options.cancelFile = (root / "cancel").string();

    runner().run(VantorAdminCommand::pair(options));

    ASSERT_TRUE(pairing.remoteSync);
    EXPECT_TRUE(pairing.remoteSync->enabled);
    EXPECT_EQ(pairing.remoteSync->baseUrl, "https://configured.example");
    EXPECT_EQ(pairing.remoteSync->enrollmentDeviceName, "Den computer");
    EXPECT_EQ(pairing.timeoutSeconds, 90);
    EXPECT_EQ(pairing.pollSeconds, 2);
    ASSERT_EQ(pairing.calls.size(), 1u);
    EXPECT_EQ(pairing.calls[0].operation, "run");
    EXPECT_EQ(pairing.calls[0].pairingCode, "12-34 56");
    EXPECT_EQ(pairing.calls[0].deviceName, "Den computer");

    // The cancel file is looked at on each question, never made or removed.
    EXPECT_FALSE(pairing.isCancelled());
    fs::create_symlink(root / "nowhere", root / "cancel");
    EXPECT_TRUE(pairing.isCancelled());
    EXPECT_TRUE(fs::is_symlink(root / "cancel"));
}

TEST_F(AdminRunnerTest, WaitOnlySendsNoCodeAndKeepsTheSettingsName) {
    remoteSync.enrollmentDeviceName = "from settings";
    runner().run(VantorAdminCommand::pairWait(pairOptions("", "https://api.example")));
    ASSERT_EQ(pairing.calls.size(), 1u);
    EXPECT_EQ(pairing.calls[0].operation, "wait");
    EXPECT_EQ(pairing.remoteSync->baseUrl, "https://api.example");
    EXPECT_EQ(pairing.remoteSync->enrollmentDeviceName, "from settings");
    EXPECT_FALSE(pairing.isCancelled());  // no cancel file given
}

TEST_F(AdminRunnerTest, PairedRecordsThePairingAndKeepsEveryOtherSafeguard) {
    remoteSync.baseUrl = "https://configured.example";
    VantorSafeguardConfiguration before;
    before.watchedAccountUids = {"1001"};
    before.childWebMonitoring = std::map<std::string, std::string>{{"1001", "off"}};
    before.childHighRiskExecutableBlockEnabled = false;
    before.remoteDeviceName = "Old name";
    root.write("data/vantor-safeguards.json", *VantorSafeguardStore::encode(before));
    pairing.answer = PairingOutcome::paired("dev-42");

    EXPECT_EQ(runner().run(VantorAdminCommand::pair(pairOptions("123456", "https://given.example"))),
              (VantorAdminResult{"VERDICT vantor_pair=paired(dev-42)", 0}));

    VantorSafeguardConfiguration expected = before;
    expected.remoteEnabled = true;
    expected.remoteApiBaseUrl = "https://given.example";
    expected.remoteDeviceId = "dev-42";
    EXPECT_EQ(installed(), expected);
    EXPECT_EQ(modeOf(destination), 0644u);
    EXPECT_EQ(onlyPayload("remote_enrollment"),
              Json::parse(R"({"status":"paired","device_id":"dev-42","enrollment_method":"pairing_code",)"
                          R"("has_public_key":true})"));
    EXPECT_EQ(daemonsTold, 1) << "a daemon already running starts its sync with the pairing";
}

TEST_F(AdminRunnerTest, PairedWithoutASafeguardsFileWritesTheDefaultsWithThePairing) {
    pairing.answer = PairingOutcome::paired("dev-7");
    // No daemon listening is no failure of the pairing: the next start reads it.
    noticeOutcome = std::unexpected(std::string("failed to connect"));
    EXPECT_EQ(runner().run(VantorAdminCommand::pair(pairOptions("1", "https://api.example", "Den"))).exitCode, 0);
    EXPECT_EQ(daemonsTold, 1);
    VantorSafeguardConfiguration expected;
    expected.approvedTimeZoneId = installed().approvedTimeZoneId;
    expected.remoteEnabled = true;
    expected.remoteApiBaseUrl = "https://api.example";
    expected.remoteDeviceId = "dev-7";
    expected.remoteDeviceName = "Den";
    EXPECT_EQ(installed(), expected);
}

TEST_F(AdminRunnerTest, PairedButUnwritableSafeguardsGivesSettingsWriteFailed) {
    root.write("blocker", "x");
    destination = root / "blocker/vantor-safeguards.json";
    pairing.answer = PairingOutcome::paired("dev-42");

    const VantorAdminResult result = runner().run(VantorAdminCommand::pair(pairOptions("1", "https://api.example")));

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.line.starts_with("VERDICT vantor_pair=settings_write_failed(")) << result.line;
    EXPECT_EQ(onlyPayload("remote_enrollment"),
              Json::parse(R"({"status":"settings_write_failed","device_id":"dev-42",)"
                          R"("enrollment_method":"pairing_code"})"));
    EXPECT_EQ(daemonsTold, 0) << "nothing to start over with";
}

struct OutcomeCase {
    PairingOutcome outcome;
    std::string line;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.line; }

class AdminRunnerOutcome : public AdminRunnerTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(AdminRunnerOutcome, GivesTheVerdictAndRecordsItsWord) {
    pairing.answer = GetParam().outcome;
    root.write("data/vantor-safeguards.json", "untouched");
    EXPECT_EQ(runner().run(VantorAdminCommand::pair(pairOptions("1", "https://api.example"))),
              (VantorAdminResult{GetParam().line, 1}));
    EXPECT_EQ(testing::TemporaryDirectory::read(destination), "untouched");
    EXPECT_EQ(onlyPayload("remote_enrollment"),
              Json({{"status", std::string(GetParam().outcome.verdict())}, {"enrollment_method", "pairing_code"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminRunnerOutcome,
    ::testing::Values(OutcomeCase{PairingOutcome::failed("status 403:\ndenied\n"), "VERDICT vantor_pair=failed(status 403: denied)"},
                      OutcomeCase{PairingOutcome::of(Kind::invalidCode), "VERDICT vantor_pair=invalid_code"},
                      OutcomeCase{PairingOutcome::of(Kind::rejected), "VERDICT vantor_pair=rejected"},
                      OutcomeCase{PairingOutcome::of(Kind::expired), "VERDICT vantor_pair=expired"},
                      OutcomeCase{PairingOutcome::of(Kind::stillWaiting), "VERDICT vantor_pair=still_waiting"},
                      OutcomeCase{PairingOutcome::of(Kind::cancelled), "VERDICT vantor_pair=cancelled"},
                      OutcomeCase{PairingOutcome::of(Kind::approvedWithoutCredentials),
                                  "VERDICT vantor_pair=approved_without_credentials"}));

TEST_F(AdminRunnerTest, WithoutACloudConnectionPairingSaysSo) {
    withPairing = false;
    for (const auto& command : {VantorAdminCommand::pair(pairOptions("1", "https://api.example")),
                                VantorAdminCommand::pairWait(pairOptions("", "https://api.example"))}) {
        EXPECT_EQ(runner().run(command),
                  (VantorAdminResult{"VERDICT vantor_pair=failed(pairing is not available in this build)", 1}));
    }
    const auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["payload"], Json::parse(R"({"status":"failed","enrollment_method":"pairing_code"})"));
}

}  // namespace
}  // namespace norvale::daemon
