// The daemon executable as the supervisor and the root helper run it: its outputs, exit statuses
// and stop on a signal, with its data root and safeguards file in a temporary folder.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "../support/child_process.hpp"
#include "../support/recording_http_client.hpp"
#include "../support/temporary_directory.hpp"
#include "beacon/vantor_beacon_state.hpp"
#include "cloud/connection/api_base_path.hpp"
#include "fake_cloud_service.hpp"
#include "pairing_endpoints.hpp"
#include "entry_test_support.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/contracts/lumisk_access_status.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/testing/loopback_http_server.hpp"
#include "norvale_policy_core.h"
#include "settings/host_execution_options.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Arguments = std::vector<std::string>;
using testing::ChildProcess;

constexpr uid_t kNobody = 65534;
const std::string kHostUsageText(HostExecutionOptions::usageText);

// Whether `condition` holds within 30 s, for what the daemon does on its own time.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class DaemonProcessTest : public ::testing::Test {
protected:
    // The daemon's environment: its data root and safeguards file, and beacons to a loopback port
    // that refuses them (`beaconOrigin`), never to the maker's origin.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> variables = {"NORVALE_DATA_ROOT=" + (root / "data").string(),
                                              "NORVALE_VANTOR_SOCKET=" + socket.string(),
                                              "NORVALE_VANTOR_SAFEGUARDS=" + safeguards.string(),
                                              "NORVALE_VANTOR_TEST_BEACON_ORIGIN=" + beaconOrigin};
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
        }
        variables.insert(variables.end(), extra.begin(), extra.end());
        return variables;
    }

    ChildProcess::Finished run(const Arguments& arguments, std::optional<uid_t> uid = std::nullopt,
                               const fs::path& program = NORVALE_VANTOR_MR_PATH) const {
        ChildProcess child(program, arguments, environment(), uid);
        EXPECT_TRUE(child.started());
        return child.finish();
    }

    // Diagnostics on, through the data root's local settings, with further "Monitoring" values.
    void writeLocalSettings(const contracts::coding::Json& monitoring = contracts::coding::Json::object()) const {
        contracts::coding::Json settings = {{"Monitoring", {{"enableDiagnostics", true}}}};
        settings["Monitoring"].update(monitoring);
        root.write("data/appsettings.local.json", settings.dump());
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& line : testing::jsonLines(root / "data/logs/monitor.jsonl")) names.push_back(line["event"]);
        return names;
    }
    // The start-up's events, without the monitoring loop's decisions, which are written beside them.
    std::vector<std::string> startupEventNames() const {
        std::vector<std::string> names = eventNames();
        // The monitoring worker's ticks write these beside the start, in no fixed order with it.
        std::erase(names, "process_decision");
        std::erase(names, "lumisk_full_disk_access");
        std::erase(names, "lumisk_browser_policy");
        return names;
    }
    // The payloads of the sweeps' summary lines.
    std::vector<contracts::coding::Json> sweepSummaries() const {
        std::vector<contracts::coding::Json> out;
        for (const auto& line : testing::jsonLines(root / "data/logs/monitor.jsonl")) {
            if (line["event"] == "process_decision" && line["payload"].value("source", "") == "sweep") {
                out.push_back(line["payload"]);
            }
        }
        return out;
    }
    // The messages of the console's log lines of `category`, in order.
    static std::vector<std::string> consoleLines(const std::string& err, const std::string& category) {
        std::vector<std::string> out;
        std::istringstream in(err);
        const std::string marker = " [" + category + "] ";
        for (std::string line; std::getline(in, line);) {
            if (const auto at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at + marker.size()));
        }
        return out;
    }
    // A copy of the daemon, with the policy library it loads beside it, in a folder of this test that
    // every user may enter: another user may not reach the build at all (a checkout in root's home).
    fs::path daemonCopyForAnyUser() const {
        Dl_info library{};
        if (::dladdr(reinterpret_cast<void*>(&norvale_core_create), &library) == 0 || library.dli_fname == nullptr) {
            ADD_FAILURE() << "the policy library of this test program was not found";
            return NORVALE_VANTOR_MR_PATH;
        }
        const fs::path folder = root / "bin";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        fs::copy_file(library.dli_fname, folder / fs::path(library.dli_fname).filename());
        const fs::path program = folder / fs::path(NORVALE_VANTOR_MR_PATH).filename();
        fs::copy_file(NORVALE_VANTOR_MR_PATH, program);
        fs::permissions(program, fs::perms(0755));
        return program;
    }
    static std::vector<std::vector<std::string>> beaconsOf(const platform::testing::LoopbackHttpServer& server) {
        std::vector<std::vector<std::string>> out;
        for (const auto& request : server.requests()) out.push_back(testing::beaconCodes(request.target));
        return out;
    }

    testing::TemporaryDirectory root;
    fs::path safeguards = root / "data/vantor-safeguards.json";
    fs::path socket = root / "run/vantor.sock";
    std::string beaconOrigin = "http://127.0.0.1:" + std::to_string(platform::testing::refusingLoopbackPort());
};

TEST_F(DaemonProcessTest, HelpPrintsTheUsageExactly) {
    for (const char* help : {"--help", "-h"}) {
        const auto finished = run({help});
        EXPECT_EQ(finished.exitStatus, 0) << help;
        EXPECT_EQ(finished.out, kHostUsageText + "\n") << help;
        EXPECT_EQ(finished.err, "") << help;
    }
}

TEST_F(DaemonProcessTest, HostOptionErrorsShowTheMessageAnEmptyLineAndTheUsage) {
    const std::vector<std::pair<Arguments, std::string>> cases = {
        {{"--run-for-seconds"}, "--run-for-seconds requires a value."},
        {{"--run-for-seconds=0"}, "--run-for-seconds must be a positive integer number of seconds."},
        {{"--run-for", "00:30"}, "--run-for must be a positive duration such as 00:00:30."},
        {{"--once", "--run-for", "00:00:30"}, "Use either --once or --run-for, not both."},
    };
    for (const auto& [arguments, message] : cases) {
        const auto finished = run(arguments);
        EXPECT_EQ(finished.exitStatus, 1) << message;
        EXPECT_EQ(finished.err, message + "\n\n" + kHostUsageText + "\n");
        EXPECT_EQ(finished.out, "");
    }
}

TEST_F(DaemonProcessTest, AdminArgumentErrorsShowOnlyTheMessage) {
    const std::vector<std::pair<Arguments, std::string>> cases = {
        {{"--install-safeguards"}, "--install-safeguards needs one path."},
        {{"--install-safeguards", "/a", "/b"}, "--install-safeguards needs one path."},
        {{"--pair"}, "--pair needs --pairing-code."},
        {{"--pair-wait", "--pairing-code", "1"}, "--pair-wait sends no code: it waits for the last claim."},
        {{"--pair", "--code", "1"}, "Unknown --pair option --code."},
        {{"--pair", "--pairing-code"}, "--pairing-code requires a value."},
        {{"--pair", "--pairing-code", ""}, "--pairing-code is empty."},
        {{"--pair", "--pairing-code", "1", "--timeout-seconds", "1.5"}, "--timeout-seconds must be a positive integer."},
    };
    for (const auto& [arguments, message] : cases) {
        const auto finished = run(arguments);
        EXPECT_EQ(finished.exitStatus, 2) << message;
        EXPECT_EQ(finished.err, message + "\n");
        EXPECT_EQ(finished.out, "");
    }
}

TEST_F(DaemonProcessTest, AdminCommandsOfAnotherUserAnswerNotRoot) {
    // The source is readable by everyone, so only the missing rights can stop the installation.
    const fs::path source = root.write("source.json", *contracts::VantorSafeguardStore::encode({}));
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const bool asRoot = ::geteuid() == 0;
    if (!asRoot) GTEST_LOG_(INFO) << "not root: the commands run as this user";
    const std::optional<uid_t> user = asRoot ? std::optional<uid_t>(kNobody) : std::nullopt;
    const fs::path program = asRoot ? daemonCopyForAnyUser() : fs::path(NORVALE_VANTOR_MR_PATH);

    auto finished = run({"--install-safeguards", source.string()}, user, program);
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.out, "VERDICT vantor_safeguards=not_root\n");
    finished = run({"--pair", "--pairing-code", "123456", "--api-url", "https://api.example"}, user, program);
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.out, "VERDICT vantor_pair=not_root\n");
    EXPECT_FALSE(fs::exists(safeguards));
}

TEST_F(DaemonProcessTest, InstallingSafeguardsGivesEachVerdict) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing safeguards needs root";

    auto finished = run({"--install-safeguards", (root / "missing.json").string()});
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_TRUE(finished.out.starts_with("VERDICT vantor_safeguards=unreadable(")) << finished.out;
    EXPECT_FALSE(fs::exists(safeguards));

    contracts::VantorSafeguardConfiguration configuration;
    configuration.watchedAccountUids = {"1001"};
    const fs::path source = root.write("source.json", *contracts::VantorSafeguardStore::encode(configuration));
    finished = run({"--install-safeguards", source.string()});
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_EQ(finished.out, "VERDICT vantor_safeguards=installed\n");
    EXPECT_EQ(contracts::VantorSafeguardStore::decode(testing::TemporaryDirectory::read(safeguards)), configuration);
    struct stat info {};
    ASSERT_EQ(::stat(safeguards.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(DaemonProcessTest, PairingAgainstTheServiceGivesEachVerdict) {
    if (::geteuid() != 0) GTEST_SKIP() << "pairing needs root";
    fake_cloud::FakeCloudService cloud({.clientTag = ApiBasePath::clientTag()});
    fake_cloud::PairingEndpoints pairing(cloud);
    pairing.acceptCode("123456");
    const std::string origin = cloud.origin();

    // Refused code, then a claim nobody answers before its deadline.
    auto finished = run({"--pair", "--pairing-code", "999", "--api-url", origin});
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.out, "VERDICT vantor_pair=invalid_code\n");
    finished = run({"--pair", "--pairing-code", "12-34 56", "--api-url", origin, "--timeout-seconds", "1"});
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.out, "VERDICT vantor_pair=still_waiting\n");
    EXPECT_FALSE(fs::exists(safeguards));

    // A cancel file ends the wait after its first pause.
    const fs::path cancel = root.write("cancel", "");
    finished = run({"--pair-wait", "--api-url", origin, "--cancel-file", cancel.string()});
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.out, "VERDICT vantor_pair=cancelled\n");

    // A second claim presents the same device key; the wait alone then pairs without a code.
    finished = run({"--pair", "--pairing-code", "123456", "--api-url", origin, "--timeout-seconds", "1"});
    EXPECT_EQ(finished.out, "VERDICT vantor_pair=still_waiting\n");
    const auto claims = pairing.claims();
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[0].publicKeyPem, claims[1].publicKeyPem);
    EXPECT_NE(claims[0].publicKeyPem, "");
    pairing.scriptStatuses({{"pending"}, {"approved", true}});
    finished = run({"--pair-wait", "--api-url", origin});
    EXPECT_EQ(finished.exitStatus, 0) << finished.err;
    const std::string deviceId = pairing.claims().back().deviceId;
    ASSERT_FALSE(deviceId.empty());
    EXPECT_EQ(finished.out, "VERDICT vantor_pair=paired(" + deviceId + ")\n");
    EXPECT_EQ(std::ranges::count_if(cloud.requests(),
                                    [](const auto& request) { return request.endpoint == "v1/device-auth/pair/claim"; }),
              3)
        << "the waits send no code";

    const auto configuration = contracts::VantorSafeguardStore::decode(testing::TemporaryDirectory::read(safeguards));
    ASSERT_TRUE(configuration.has_value());
    EXPECT_TRUE(configuration->remoteEnabled);
    EXPECT_EQ(configuration->remoteApiBaseUrl, origin);
    EXPECT_EQ(configuration->remoteDeviceId, deviceId);
    const fs::path secret = root / "data/state/remote-sync-credential.secret";
    struct stat info {};
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(secret.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_NE(testing::TemporaryDirectory::read(secret).find(pairing.claims().back().accessToken), std::string::npos);
}

TEST_F(DaemonProcessTest, AStopSignalEndsTheServiceWithACleanStop) {
    const fs::path beaconFile = VantorBeaconState::defaultURL(root / "data");
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        fs::remove(beaconFile);
        ChildProcess child(NORVALE_VANTOR_MR_PATH, {}, environment());
        ASSERT_TRUE(child.started());
        // The start is counted once the signals are watched; wait for it, within a bound.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(beaconFile) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(fs::exists(beaconFile)) << "the daemon did not start";
        const auto before = contracts::coding::Json::parse(testing::TemporaryDirectory::read(beaconFile));
        EXPECT_EQ(before["cleanStop"], false);

        ASSERT_EQ(::kill(child.pid(), signalNumber), 0);
        const auto finished = child.finish();

        EXPECT_EQ(finished.exitStatus, 0) << "signal " << signalNumber << ": " << finished.err;
        EXPECT_EQ(finished.err, "");
        const auto after = contracts::coding::Json::parse(testing::TemporaryDirectory::read(beaconFile));
        EXPECT_EQ(after["cleanStop"], true);
        EXPECT_EQ(after["starts"], 1);
    }
}

TEST_F(DaemonProcessTest, ASecondDaemonOnTheSameDataRootExitsWithStatus1) {
    const fs::path beaconFile = VantorBeaconState::defaultURL(root / "data");
    ChildProcess first(NORVALE_VANTOR_MR_PATH, {}, environment());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(eventually([&] { return fs::exists(beaconFile); })) << "the first daemon did not start";
    const std::string recorded = testing::TemporaryDirectory::read(beaconFile);

    for (const Arguments& arguments : {Arguments{}, Arguments{"--once"}}) {
        const auto second = run(arguments);
        EXPECT_EQ(second.exitStatus, 1) << second.err;
        // A single sweep shows its log on the console before this line.
        EXPECT_TRUE(second.err.ends_with("Service exited with error: another norvale-vantor-mr already runs on the "
                                         "data root " + (root / "data").string() + "\n"))
            << second.err;
    }
    EXPECT_EQ(testing::TemporaryDirectory::read(beaconFile), recorded) << "the second daemon wrote the state";

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(first.finish().exitStatus, 0);
    // The lock ends with its holder: the next daemon runs.
    EXPECT_EQ(run({"--once"}).exitStatus, 0);
}

TEST_F(DaemonProcessTest, TheDaemonItselfHasNoTestHooks) {
    // The variables that the process tests use to shorten waits, hang the loop and redirect the
    // beacons are read only by the test executable; the daemon does not even know their names.
    const std::string daemon = testing::TemporaryDirectory::read(NORVALE_VANTOR_MR_RELEASE_PATH);
    const std::string withHooks = testing::TemporaryDirectory::read(NORVALE_VANTOR_MR_PATH);
    for (const char* name : {"NORVALE_VANTOR_TEST_STALL_TICK_LOOP", "NORVALE_VANTOR_TEST_WATCHDOG_CHECK_SECONDS",
                             "NORVALE_VANTOR_TEST_HEARTBEAT_DELAY_SECONDS", "NORVALE_VANTOR_TEST_BEACON_ORIGIN",
                             "NORVALE_VANTOR_TEST_FORCE_PROCESS_POLL", "NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS"}) {
        EXPECT_EQ(daemon.find(name), std::string::npos) << name;
        EXPECT_NE(withHooks.find(name), std::string::npos) << name;
    }
}

TEST_F(DaemonProcessTest, ASingleSweepWritesTheStartupEventsInOrderAndExits) {
    writeLocalSettings();
    const auto finished = run({"--once"});
    EXPECT_EQ(finished.exitStatus, 0) << finished.err;
    EXPECT_EQ(startupEventNames(), (std::vector<std::string>{"settings_layers_loaded", "state_directory_secured",
                                                             "em_log_directory_prepared", "lumisk_xpc_requirement_off",
                                                             "credential_store_checked", "credential_store_checked",
                                                             "system_integrity_protection"}));
    // A fresh data root is hardened before anything is made in it, the instance lock included.
    for (const auto& line : testing::jsonLines(root / "data/logs/monitor.jsonl")) {
        if (line["event"] != "state_directory_secured") continue;
        EXPECT_EQ(line["payload"]["outcome"], ::geteuid() == 0 ? "created" : "skipped") << line.dump();
        EXPECT_EQ(line["payload"]["previous_mode"], "") << line.dump();
    }
    // Its one tick noted the web filter's full-disk access (root has it) in the log and for the setup app.
    const auto names = eventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "lumisk_full_disk_access"), 1);
    const auto access = contracts::LumiskAccessStatus::read(root / "data/logs/lumisk-access.json");
    ASSERT_TRUE(access);
    EXPECT_EQ(access->fullDiskAccess, ::geteuid() == 0);
    // The worker's tick observed both browsers' managed policy once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "lumisk_browser_policy"), 2);
    // The single sweep itself ran, through the orchestrator the host built.
    const auto sweeps = sweepSummaries();
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps.front()["decision"], "ok");
    // Run from a console, the daemon shows its log there.
    const auto host = consoleLines(finished.err, "service-host");
    ASSERT_FALSE(host.empty()) << finished.err;
    EXPECT_TRUE(host.front().starts_with("Starting the service host for a single sweep")) << host.front();
    EXPECT_EQ(host.back(), "Service host stopped.");
    EXPECT_FALSE(fs::exists(VantorBeaconState::defaultURL(root / "data")));

    // The session agents can reach their log directory; the crash reports are root's alone.
    const auto mode = [&](const char* relative) { return fs::status(root / "data" / relative).permissions(); };
    EXPECT_EQ(mode("logs"), fs::perms(0711));
    EXPECT_EQ(mode("logs/em"), fs::perms(01777));
    EXPECT_EQ(mode("logs/crash-reports"), fs::perms(0700));
}

TEST_F(DaemonProcessTest, ATimedRunStopsEveryBuiltComponentInOrderWhenItsTimeIsUp) {
    writeLocalSettings();
    const auto started = std::chrono::steady_clock::now();
    const auto finished = run({"--run-for-seconds", "1"});
    EXPECT_EQ(finished.exitStatus, 0) << finished.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);

    std::vector<std::string> stops;
    for (const auto& line : consoleLines(finished.err, "service-host")) {
        if (line.ends_with("cancelled.") || line.ends_with("stopped.")) stops.push_back(line);
    }
    EXPECT_EQ(stops, (std::vector<std::string>{"Policy reload task cancelled.", "Monitoring worker stopped.",
                                               "Companion socket server stopped.", "Lumisk XPC listener stopped.",
                                               "Service host stopped."}));
    EXPECT_EQ(startupEventNames().back(), "system_integrity_protection");
}

TEST_F(DaemonProcessTest, AnOpenEndedRunRecordsItsStartAndSendsItsHeartbeat) {
    platform::testing::LoopbackHttpServer server(platform::testing::CannedReply{.status = 204});
    writeLocalSettings();
    beaconOrigin = server.origin();
    ChildProcess child(NORVALE_VANTOR_MR_PATH, {"--console"},
                       environment({"NORVALE_VANTOR_TEST_HEARTBEAT_DELAY_SECONDS=0.2"}));
    ASSERT_TRUE(child.started());
    // The start, the Safari extension's service without a client requirement, and the heartbeat.
    ASSERT_TRUE(eventually([&] { return server.requests().size() >= 3; })) << "no start beacon and heartbeat";
    const fs::path beaconFile = VantorBeaconState::defaultURL(root / "data");
    ASSERT_TRUE(eventually([&] {
        return contracts::coding::Json::parse(testing::TemporaryDirectory::read(beaconFile)).contains("lastHeartbeat");
    }));
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    const auto finished = child.finish();
    EXPECT_EQ(finished.exitStatus, 0) << finished.err;

    auto beacons = beaconsOf(server);
    // The service's beacon goes out from its own start, in no fixed order with the start's.
    const auto serviceBeacons =
        std::erase_if(beacons, [](const auto& codes) { return codes == std::vector<std::string>{"v-lk-xpc-req"}; });
    EXPECT_EQ(serviceBeacons, 1u);
    ASSERT_EQ(beacons.size(), 2u);
    EXPECT_EQ(beacons[0].at(0), "v-up-x0-r1");
    EXPECT_EQ(beacons[1].at(0), "v-hb-p0-k0-em0");
    // The environment code, then the web filter's daily status.
    ASSERT_EQ(beacons[1].size(), 3u);
    EXPECT_EQ(beacons[1][1], beacons[0].at(1));
    EXPECT_TRUE(beacons[1][2].starts_with("v-lks-s0n0-c")) << beacons[1][2];
    EXPECT_TRUE(beacons[1][2].ends_with("-x0")) << beacons[1][2];
    EXPECT_EQ(testing::TemporaryDirectory::read(root / "data/beacon-origin.txt"), server.origin());
    const auto state = contracts::coding::Json::parse(testing::TemporaryDirectory::read(beaconFile));
    EXPECT_EQ(state["starts"], 1);
    EXPECT_EQ(state["cleanStop"], true);
    const auto names = eventNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "vantor_start_recorded"), names.end());
}

TEST_F(DaemonProcessTest, AStalledTickLoopEndsTheProcessWithStatus70) {
    platform::testing::LoopbackHttpServer server(platform::testing::CannedReply{.status = 204});
    writeLocalSettings({{"watchdogStallSeconds", 1}});
    beaconOrigin = server.origin();
    ChildProcess child(NORVALE_VANTOR_MR_PATH, {"--console"},
                       environment({"NORVALE_VANTOR_TEST_STALL_TICK_LOOP=1",
                                    "NORVALE_VANTOR_TEST_WATCHDOG_CHECK_SECONDS=0.1"}));
    ASSERT_TRUE(child.started());
    const auto finished = child.finish();

    EXPECT_EQ(finished.exitStatus, 70) << finished.err;
    const auto state = contracts::coding::Json::parse(
        testing::TemporaryDirectory::read(VantorBeaconState::defaultURL(root / "data")));
    EXPECT_EQ(state["cleanStop"], false);
    ASSERT_TRUE(state.contains("watchdogStallSeconds"));
    const std::int64_t stall = state["watchdogStallSeconds"];
    EXPECT_GE(stall, 1);
    const auto lines = testing::jsonLines(root / "data/logs/monitor.jsonl");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "monitor_watchdog_exit");
    EXPECT_EQ(lines.back()["payload"]["stall_seconds"], stall);
    const auto beacons = beaconsOf(server);
    ASSERT_FALSE(beacons.empty());
    EXPECT_EQ(beacons.back(), std::vector<std::string>{"v-wd-" + std::to_string(stall)});
}

// Root keeps its documents in "state": a link or another user's folder there would let that user
// redirect what root reads and writes, so the daemon refuses to start rather than use it.
TEST_F(DaemonProcessTest, AsRootAStateDirectoryThatIsALinkOrAnotherUsersRefusesTheStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "the state directory is checked only for root";
    testing::TemporaryDirectory elsewhere;
    elsewhere.write("policies.json", "{}");
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string refusal;
    } cases[] = {
        {"a link", [&] { fs::create_directory_symlink(elsewhere.path(), root / "data/state"); },
         "the state directory " + (root / "data/state").string() + " is a link"},
        {"another user's folder",
         [&] {
             fs::create_directories(root / "data/state");
             ASSERT_EQ(::chown((root / "data/state").c_str(), kNobody, kNobody), 0);
         },
         "the state directory " + (root / "data/state").string() + " is owned by uid 65534, not root"},
    };
    // Without the hardening nothing gives the folder back to root before it is used.
    writeLocalSettings({{"enableStateDirectoryHardening", false}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "data/state");
        c.plant();
        const auto finished = run({"--run-for-seconds", "2"});
        EXPECT_EQ(finished.exitStatus, 1) << finished.err;
        EXPECT_NE(finished.err.find("Refusing to start: " + c.refusal + "."), std::string::npos) << finished.err;
        EXPECT_EQ(testing::TemporaryDirectory::names(elsewhere.path()), std::vector<std::string>{"policies.json"});
        if (!fs::is_symlink(root / "data/state")) {
            EXPECT_EQ(testing::TemporaryDirectory::names(root / "data/state").size(), 0u);
        }
        const auto host = consoleLines(finished.err, "service-host");
        EXPECT_TRUE(std::none_of(host.begin(), host.end(),
                                 [](const std::string& line) { return line.starts_with("Loaded local policy"); }));
    }
}

// A number no double holds in the settings is a bad section like any other: reported, the
// section's defaults used, and the daemon runs.
TEST_F(DaemonProcessTest, ASettingsNumberOutOfRangeIsABadSectionNotAnEnd) {
    root.write("data/appsettings.local.json", R"({"Monitoring":{"sweepIntervalSeconds":1e999}})");
    const auto finished = run({"--once"});
    EXPECT_EQ(finished.exitStatus, 0) << finished.err;
    EXPECT_FALSE(finished.signal.has_value());
    EXPECT_NE(finished.err.find("[config] "), std::string::npos) << finished.err;
    const auto host = consoleLines(finished.err, "service-host");
    ASSERT_FALSE(host.empty()) << finished.err;
    EXPECT_EQ(host.back(), "Service host stopped.");
}

// A snapshot the daemon cannot read is passed over, and the console says so.
TEST_F(DaemonProcessTest, AnUnreadableSnapshotIsSkippedWithALogLine) {
    testing::TemporaryDirectory elsewhere;
    elsewhere.write("snapshot.json", "{}");
    const fs::path snapshot = root / "data/state/policy-core-snapshot.json";
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string reason;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(snapshot.c_str(), 0600), 0); }, snapshot.string() + " is not a regular file"},
        {"a link", [&] { fs::create_symlink(elsewhere / "snapshot.json", snapshot); }, snapshot.string() + " is a link"},
    };
    writeLocalSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "data/state");
        fs::create_directories(root / "data/state");
        c.plant();
        const auto finished = run({"--once"});
        EXPECT_EQ(finished.exitStatus, 0) << finished.err;
        const auto host = consoleLines(finished.err, "service-host");
        EXPECT_NE(std::find(host.begin(), host.end(), "Skipping unreadable policy core snapshot: " + c.reason),
                  host.end())
            << finished.err;
    }
}


// The companion socket of a running daemon, with the debug commands opened to every caller.
TEST_F(DaemonProcessTest, TheCompanionSocketAnswersPollsAndDemonstrationNoticesAndGoesWithTheStop) {
    // The demo policy's app rules, for this test's own account, which is whom the socket sees.
    const fs::path demo = fs::path(NORVALE_TEST_DATA_DIR) / "../../../scripts/demo/data-root/state/policies.json";
    auto policy = contracts::coding::Json::parse(testing::TemporaryDirectory::read(demo));
    auto& child = policy["child_policy_sets"][0];
    child["subject_platform_id"] = std::to_string(::geteuid());
    child.erase("screen_time_policy");  // no time window may end this account's programs
    root.write("data/state/policies.json", policy.dump());
    writeLocalSettings({{"enableCompanionDebugCommands", true}});

    ChildProcess daemon(NORVALE_VANTOR_MR_PATH, {}, environment());
    ASSERT_TRUE(daemon.started());
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); })) << "the socket never appeared";
    const contracts::CompanionSocketTransport transport{socket.string(), 10.0};
    const auto exchange = [&](contracts::CompanionPipeRequest request) {
        auto answer = transport.send(request);
        EXPECT_TRUE(answer.has_value()) << request.command;
        return answer ? *answer : contracts::CompanionPipeResponse{};
    };

    const auto polled = exchange({.command = "poll"});
    EXPECT_EQ(polled.error, "");
    std::vector<std::string> apps;
    for (const auto& app : polled.watchedApps) apps.push_back(app.trackingKey);
    std::ranges::sort(apps);
    EXPECT_EQ(apps, (std::vector<std::string>{"app:firefox", "app:supertuxkart", "app:tor-browser"}));
    for (const auto& status : polled.statuses) EXPECT_EQ(status.updatedAtUtc, polled.generatedAtUtc);

    const auto queued = exchange({.command = "notification_debug", .action = "warning"});
    ASSERT_TRUE(queued.controlResult.has_value()) << queued.error;
    EXPECT_EQ(queued.controlResult->message, "Queued warning popup for Demo App (5m 00s remaining).");
    const auto delivered = exchange({.command = "poll"});
    ASSERT_EQ(delivered.notifications.size(), 1u);
    EXPECT_EQ(delivered.notifications[0].kind, "warning");
    EXPECT_EQ(delivered.notifications[0].remainingSeconds, std::optional<std::int64_t>(300));
    EXPECT_TRUE(exchange({.command = "poll"}).notifications.empty()) << "a notice is delivered once";

    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    const auto finished = daemon.finish();
    EXPECT_EQ(finished.exitStatus, 0) << finished.err;
    EXPECT_FALSE(fs::exists(socket)) << "the stop removes the socket file";
}

TEST_F(DaemonProcessTest, ASocketPathTheServerCannotUseEndsTheStartWithItsError) {
    writeLocalSettings();
    socket = root / ("run/" + std::string(120, 's'));
    const auto finished = run({"--run-for-seconds", "30"});
    EXPECT_EQ(finished.exitStatus, 1);
    // The exit line carries the server's error as it is, on a line of its own.
    EXPECT_NE(("\n" + finished.err).find("\nService exited with error: bindFailed(\"socket path too long\")\n"),
              std::string::npos)
        << finished.err;
    const auto stops = consoleLines(finished.err, "service-host");
    EXPECT_NE(std::find(stops.begin(), stops.end(), "Monitoring worker stopped."), stops.end())
        << "the worker hands its usage over before the run ends";
}

}  // namespace
}  // namespace norvale::daemon
