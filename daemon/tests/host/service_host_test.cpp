#include "service/service_host.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../lock_clock/fake_login_session_reader.hpp"
#include "../policy_host/fake_policy_core_library.hpp"
#include "../support/system_files.hpp"
#include "../support/manual_time.hpp"
#include "../support/recording_http_client.hpp"
#include "../support/temporary_directory.hpp"
#include "cloud/connection/api_base_path.hpp"
#include "entry_test_support.hpp"
#include "fake_cloud_service.hpp"
#include "host_test_support.hpp"
#include "local_account_endpoints.hpp"
#include "norvale/platform/curl_http_client.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = contracts::coding::Json;
using Texts = std::vector<std::string>;

// An orchestrator whose steps block until the test releases them, as a hung system call would; it
// records the usage flushes it is asked for.
class BlockingOrchestrator final : public MonitorOrchestrating {
public:
    explicit BlockingOrchestrator(bool blocks) : blocks_(blocks) {}

    void handleProcessStarted(const ProcessStart&, contracts::Timestamp) override {}
    void handleProcessStopped(std::int64_t, contracts::Timestamp) override {}
    void runSweep(contracts::Timestamp) override { block(); }
    void handleUserActivity(contracts::Timestamp, double) override { block(); }
    void evaluateActiveSessions(contracts::Timestamp, const std::optional<std::string>&) override { block(); }
    void runDeviceLockWatchdog(contracts::Timestamp) override { block(); }
    void emitDemoStatus(contracts::Timestamp) override { block(); }
    void probeLumiskAccessDuringSetup(contracts::Timestamp) override { block(); }
    void observeLumiskBrowserPolicy() override { block(); }
    void flushActiveUsage(contracts::Timestamp) override {
        std::lock_guard lock(mutex_);
        ++flushes_;
    }

    void release() {
        std::lock_guard lock(mutex_);
        blocks_ = false;
        changed_.notify_all();
    }
    int flushes() {
        std::lock_guard lock(mutex_);
        return flushes_;
    }

private:
    void block() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !blocks_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool blocks_;
    int flushes_ = 0;
};

// A login manager that is never there: no test of the host logs anybody out.
class AbsentLoginManager final : public platform::LoginSessionTerminator {
public:
    std::expected<void, platform::TerminateFailure> terminateUser(std::uint32_t) const override {
        return std::unexpected(platform::TerminateFailure{.answered = false, .message = "no login manager"});
    }
};

// The trusted clock's source on the test's time line.
class ManualNorvaleClock final : public NorvaleClock {
public:
    explicit ManualNorvaleClock(const testing::ManualTime& time) : time_(time) {}
    contracts::Timestamp utcNow() const override { return time_.now(); }
    std::int64_t monotonicMilliseconds() const override {
        return static_cast<std::int64_t>(time_.uptimeSeconds() * 1000);
    }

private:
    const testing::ManualTime& time_;
};

// Whether `condition` holds within 20 s, for what another thread finishes on its own.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class ServiceHostTest : public ::testing::Test {
protected:
    ServiceHostTest() {
        environment.variables["NORVALE_DATA_ROOT"] = data.string();
        environment.variables["NORVALE_VANTOR_SOCKET"] = (data / "vantor.sock").string();
        configuration.monitoring.enableDiagnostics = true;
        configuration.remoteSync.baseUrl = "https://api.example.com";
        configuration.settingsLayers = {LayeredSettings::Layer{.name = "shipped", .path = "/opt/Resources/appsettings.json"},
                                        LayeredSettings::Layer{.name = "local", .path = (data / "appsettings.local.json").string()}};
        dependencies.environment = &environment;
        dependencies.clock = &time;
        dependencies.files = &::norvale::daemon::testing::systemFiles();
        dependencies.uptime = &time;
        dependencies.sleeper = &time;
        dependencies.http = &http;
        dependencies.policyLibrary = &library;
        dependencies.logSink = &log;
        dependencies.loginSessions = &loginSessions;
        dependencies.loginSessionTerminator = &loginManager;
        dependencies.trustedClockSource = &trustedClockSource;
        dependencies.isRoot = [] { return false; };
        dependencies.procStat = root.write("proc-stat", "cpu 1 2 3\nbtime 1772352000\n");
        dependencies.procRoot = root / "proc";
        dependencies.safeguards = testing::plainSafeguardStore();
        // The machine's own answers where the test needs no fake.
        dependencies.localTimeOffset = &localTimeOffset;
        dependencies.openSymbols = platform::SystemIntegrityProtectionProbe::openProcessSymbols;
        dependencies.legacySecrets = RemoteSyncSecretStores::systemKeychain;
        dependencies.beaconOrigin = ServiceHost::beaconOrigin;
        dependencies.armCrashReports = [this](const fs::path& directory, contracts::Timestamp) {
            crashReportFolders.push_back(directory);
            return std::expected<void, std::string>();
        };
        dependencies.endProcess = [this](int status) { ended.set_value(status); };
    }

    static HostExecutionOptions once() {
        HostExecutionOptions execution;
        execution.runInConsole = execution.runOnce = true;
        return execution;
    }
    static HostExecutionOptions runFor(std::chrono::seconds duration) {
        HostExecutionOptions execution;
        execution.runInConsole = true;
        execution.runFor = duration;
        return execution;
    }

    // Runs the host to its end on this thread (a bounded run that does not wait on the test's time).
    std::expected<void, ServiceHostError> runToEnd() {
        ServiceHost host(configuration, dependencies);
        return host.runUntilCancelled();
    }

    // Starts the host on a thread of its own.
    void start() {
        host = std::make_unique<ServiceHost>(configuration, dependencies);
        runner = std::thread([this] { result = host->runUntilCancelled(); });
    }
    // Cancels the host started by start() and waits for its stop.
    void cancelAndJoin() {
        host->cancel();
        runner.join();
    }

    std::vector<Json> events() const { return testing::jsonLines(data / "logs/monitor.jsonl"); }
    Texts eventNames() const {
        Texts names;
        for (const auto& line : events()) names.push_back(line["event"]);
        return names;
    }
    // The start-up's events, without the monitoring loop's decisions, which are written beside them.
    Texts startupEventNames() const {
        Texts names = eventNames();
        // The monitoring worker's ticks write these beside the start, in no fixed order with it.
        std::erase(names, "process_decision");
        std::erase(names, "lumisk_full_disk_access");
        std::erase(names, "lumisk_browser_policy");
        return names;
    }
    std::optional<Json> event(const std::string& name) const {
        for (const auto& line : events()) {
            if (line["event"] == name) return line["payload"];
        }
        return std::nullopt;
    }
    Texts hostLog() const { return log.messages("service-host"); }
    bool logged(const std::string& message) const {
        const Texts lines = hostLog();
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }
    // The host's lines about its stop, in order.
    Texts stopLines() const {
        Texts out;
        for (const auto& line : hostLog()) {
            if (line.ends_with("cancelled.") || line.ends_with("stopped.")) out.push_back(line);
        }
        return out;
    }
    Json beaconState() const {
        return Json::parse(testing::TemporaryDirectory::read(data / "state/vantor-beacon-state.json"));
    }
    std::vector<Texts> beacons() const {
        std::vector<Texts> out;
        for (const auto& url : http.urls()) out.push_back(testing::beaconCodes(url));
        return out;
    }

    testing::TemporaryDirectory root;
    fs::path data = root / "data";
    testing::FakeHostEnvironment environment;
    testing::ManualTime time;
    ManualNorvaleClock trustedClockSource{time};
    testing::FakeLoginSessionReader loginSessions;
    AbsentLoginManager loginManager;
    testing::RecordingHttpClient http;
    testing::FakePolicyCoreLibrary library;
    platform::SystemLocalTimeOffset localTimeOffset;
    platform::CapturingLogSink log;
    std::vector<fs::path> crashReportFolders;
    std::promise<int> ended;
    ServiceHostConfiguration configuration;
    ServiceHost::Dependencies dependencies;

    std::unique_ptr<ServiceHost> host;
    std::thread runner;
    std::expected<void, ServiceHostError> result;
};

TEST_F(ServiceHostTest, ASingleSweepWritesTheStartupEventsInOrderAndStartsNoBackgroundTask) {
    configuration.execution = once();
    configuration.monitoring.enableStateDirectoryHardening = false;
    ASSERT_TRUE(runToEnd());

    EXPECT_EQ(startupEventNames(), (Texts{"settings_layers_loaded", "em_log_directory_prepared",
                                          "lumisk_xpc_requirement_off", "credential_store_checked",
                                          "credential_store_checked", "system_integrity_protection"}));
    // The worker's first tick notes the web filter's full-disk access: its sweep comes first, so the
    // setup probe right after it finds no change to record.
    EXPECT_EQ(event("lumisk_full_disk_access"), (Json{{"granted", true}, {"observed_by", "sweep"}}));
    EXPECT_EQ((*event("settings_layers_loaded"))["layers"][1],
              (Json{{"name", "local"}, {"path", (data / "appsettings.local.json").string()}, {"status", "absent"},
                    {"sections", Json::array()}}));
    EXPECT_EQ((*event("system_integrity_protection"))["system_integrity_protection"], "unknown");

    // A bounded run counts no start and sends no beacon.
    EXPECT_FALSE(fs::exists(data / "state/vantor-beacon-state.json"));
    EXPECT_FALSE(fs::exists(data / "beacon-origin.txt"));
    EXPECT_TRUE(http.urls().empty());
    EXPECT_TRUE(time.sleeps().empty());
    EXPECT_EQ(stopLines(), (Texts{"Monitoring worker stopped.", "Companion socket server stopped.",
                                 "Lumisk XPC listener stopped.", "Service host stopped."}));
    EXPECT_EQ(crashReportFolders, std::vector<fs::path>{data / "logs/crash-reports"});

    // With hardening on, the state directory's report follows the settings layers.
    fs::remove(data / "logs/monitor.jsonl");
    configuration.monitoring.enableStateDirectoryHardening = true;
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(eventNames()[1], "state_directory_secured");
    EXPECT_EQ((*event("state_directory_secured"))["path"], (data / "state").string());
}

TEST_F(ServiceHostTest, TheTrustedClockExistsOnlyWhenOnAndSavesItsMarkWhenTheWorkerStops) {
    configuration.execution = once();
    configuration.monitoring.enableStateDirectoryHardening = false;
    configuration.monitoring.enableTamperResistantClock = false;
    ASSERT_TRUE(runToEnd());
    EXPECT_FALSE(fs::exists(data / "state/clock-state.json"));
    EXPECT_EQ(log.messages("tamper-clock"), Texts{"Trusted clock off: monitoring runs on the wall clock."});
    // Without the kernel's process events the watcher polls, and says why.
    EXPECT_EQ(log.messages("lifecycle-watcher"),
              Texts{"watching process starts and stops by listing processes every second (not_configured: no "
                    "process events were configured)"});

    configuration.monitoring.enableTamperResistantClock = true;
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(Json::parse(testing::TemporaryDirectory::read(data / "state/clock-state.json")),
              (Json{{"trusted_high_water_utc", "2026-03-02T09:00:00Z"}}));
    EXPECT_EQ(log.messages("tamper-clock").back(),
              "Trusted clock on; its mark is kept in " + (data / "state/clock-state.json").string() + ".");
}

TEST_F(ServiceHostTest, APendingWipeIsCompletedBeforeAnythingElse) {
    root.write("data/local-wipe-pending.json", R"({"trigger":"command","deviceId":"dev-1","commandId":"cmd-9"})");
    root.write("data/state/policies.json", "{}");
    configuration.execution = once();
    ASSERT_TRUE(runToEnd());

    EXPECT_EQ(eventNames().front(), "local_wipe");
    EXPECT_EQ(*event("local_wipe"), (Json{{"status", "completed"}, {"trigger", "command"}, {"device_id", "dev-1"},
                                          {"command_id", "cmd-9"}}));
    EXPECT_EQ(eventNames()[1], "settings_layers_loaded");
    EXPECT_FALSE(fs::exists(data / "local-wipe-pending.json"));
    EXPECT_FALSE(fs::exists(data / "state/policies.json"));  // wiped before the policy load
    EXPECT_TRUE(logged("No local policy bundle at " + (data / "state/policies.json").string() +
                       "; core starts with no local policy."));
}

TEST_F(ServiceHostTest, TheEngineIsConfiguredFromTheHostNameAndTheSettings) {
    root.write("data/state/policies.json", R"({"type":"policy_bundle"})");
    configuration.execution = once();
    configuration.monitoring.dayResetTimeLocal = "04:30";
    configuration.monitoring.warningThresholdSeconds = {600, 0, 300, -5, 300};
    ASSERT_TRUE(runToEnd());

    const Json created = Json::parse(library.lastRequest("create"));
    EXPECT_EQ(created["device_id"], "family-computer");
    EXPECT_EQ(created["day_reset_time_local"], "04:30");
    EXPECT_EQ(created["warning_threshold_seconds"], (Json{300, 300, 600}));
    EXPECT_EQ(created["lease_duration_seconds"], 300);
    EXPECT_EQ(library.lastRequest("replacePolicy"), R"({"type":"policy_bundle"})");
}

TEST_F(ServiceHostTest, SnapshotRestoreAndPolicyLoadAreLoggedAndNeverStopTheStart) {
    const std::string policyPath = (data / "state/policies.json").string();
    const std::string refusal = R"({"error_code":"invalid_snapshot","message":"bad","retryable":false})";
    struct Case {
        std::string name;
        std::optional<std::string> snapshot;
        bool snapshotRefused;
        std::optional<std::string> policy;
        bool policyRefused;
        Texts lines;
    };
    const std::vector<Case> cases = {
        {"nothing on disk", std::nullopt, false, std::nullopt, false,
         {"No local policy bundle at " + policyPath + "; core starts with no local policy."}},
        {"both accepted", "{}", false, "{}", false,
         {"Restored policy core snapshot.", "Loaded local policy bundle at " + policyPath + "."}},
        {"snapshot refused", "{}", true, "{}", false,
         {"Skipping invalid policy core snapshot: [invalid_snapshot] bad rc=3",
          "Loaded local policy bundle at " + policyPath + "."}},
        {"policy refused", std::nullopt, false, "{}", true,
         {"Local policy load failed: install failed: operation not available in this build: replace_policy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        library.answer("importSnapshot", c.snapshotRefused ? 3 : 0,
                       c.snapshotRefused ? refusal
                                         : R"({"accepted":true,"policy_revision":0,"restored_active_process_count":0,)"
                                           R"("restored_usage_bucket_count":0,"state_changed":true})");
        library.answer("replacePolicy", c.policyRefused ? 9 : 0,
                       c.policyRefused ? R"({"error_code":"internal_error","message":"operation not available in )"
                                         R"(this build: replace_policy","retryable":false})"
                                       : R"({"accepted":true,"policy_revision":7,"policy_hash":"h",)"
                                         R"("policy_changed":true,"state_changed":false,"snapshot_dirty":false})");
        if (c.snapshot) root.write("data/state/policy-core-snapshot.json", *c.snapshot);
        if (c.policy) root.write("data/state/policies.json", *c.policy);
        const std::size_t before = hostLog().size();

        configuration.execution = once();
        ASSERT_TRUE(runToEnd());

        Texts lines;
        const Texts all = hostLog();
        for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].find("snapshot") != std::string::npos || all[i].find("policy") != std::string::npos) {
                lines.push_back(all[i]);
            }
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(ServiceHostTest, ARunOfFiveSecondsStopsEveryBuiltComponentOnceInOrderAfterFiveSeconds) {
    configuration.execution = runFor(5s);
    start();
    // The wait, the policy reload task and the tick loop.
    ASSERT_TRUE(time.awaitSleeping(3));
    EXPECT_TRUE(stopLines().empty());
    time.advance(4.9);
    ASSERT_TRUE(time.awaitSleeping(3));
    EXPECT_TRUE(stopLines().empty());
    time.advance(0.1);
    runner.join();

    ASSERT_TRUE(result);
    EXPECT_EQ(stopLines(),
              (Texts{"Policy reload task cancelled.", "Monitoring worker stopped.", "Companion socket server stopped.",
                     "Lumisk XPC listener stopped.", "Service host stopped."}));
    EXPECT_TRUE(logged("Policy reload task started: every 15 s."));
    EXPECT_FALSE(event("vantor_start_recorded"));
    EXPECT_TRUE(http.urls().empty());
}

TEST_F(ServiceHostTest, AnOpenEndedRunRecordsItsStartAndSendsItsBeaconsThenStopsInOrder) {
    configuration.safeguardsPath = (data / "vantor-safeguards.json").string();
    configuration.monitoring.watchdogStallSeconds = 100000;  // the test moves the time in large steps
    // The Safari extension's service sends a beacon of its own at its start; the test after this one
    // is about that service.
    configuration.monitoring.enableLumiskXpcListener = false;
    start();
    // The wait, the reload task, the tick loop, the heartbeat task and the watchdog's timer.
    ASSERT_TRUE(time.awaitSleeping(5));

    EXPECT_EQ(beaconState()["starts"], 1);
    EXPECT_EQ(beaconState()["cleanStop"], false);
    EXPECT_EQ(*event("vantor_start_recorded"),
              (Json{{"unclean_previous", false}, {"starts_since_boot", 1}, {"beacon_sent", true}}));
    EXPECT_EQ(testing::TemporaryDirectory::read(data / "beacon-origin.txt"), "https://www.example.com");
    ASSERT_TRUE(http.awaitRequests(1));
    EXPECT_TRUE(http.urls()[0].starts_with("https://www.example.com/nvtix/m/"));
    ASSERT_EQ(beacons()[0].size(), 2u);
    EXPECT_EQ(beacons()[0][0], "v-up-x0-r1");
    EXPECT_TRUE(beacons()[0][1].starts_with("v-env-m")) << beacons()[0][1];

    // The first heartbeat check comes a minute after the start; none was ever sent, so one goes out.
    time.advance(59);
    ASSERT_TRUE(time.awaitSleeping(5));
    EXPECT_EQ(http.urls().size(), 1u);
    time.advance(1);
    ASSERT_TRUE(http.awaitRequests(2));
    // Heartbeat, environment, then the web filter's day: Safari never installed here, no beat, no block.
    ASSERT_EQ(beacons()[1].size(), 3u);
    EXPECT_EQ(beacons()[1][0], "v-hb-p0-k0-em0");
    EXPECT_EQ(beacons()[1][1], beacons()[0][1]);
    EXPECT_TRUE(beacons()[1][2].starts_with("v-lks-s0n0-c")) << beacons()[1][2];
    EXPECT_TRUE(beacons()[1][2].ends_with("0-x0")) << beacons()[1][2];
    // The send's completion records the heartbeat.
    ASSERT_TRUE(eventually([&] { return beaconState().contains("lastHeartbeat"); }));
    ASSERT_TRUE(time.awaitSleeping(5));

    // An hour later the next check finds the heartbeat of a day ago not yet due.
    time.advance(3600);
    ASSERT_TRUE(time.awaitSleeping(5));
    EXPECT_EQ(http.urls().size(), 2u);

    cancelAndJoin();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "cancelled");
    EXPECT_EQ(stopLines(), (Texts{"Policy reload task cancelled.", "Beacon heartbeat task cancelled.",
                                  "Watchdog timer stopped.", "Monitoring worker stopped.", "Companion socket server stopped.",
                                 "Service host stopped."}));
}

TEST_F(ServiceHostTest, TheSafariExtensionsServiceStartsAfterTheSocketOnlyWhenOnAndStopsLast) {
    configuration.execution = once();
    configuration.monitoring.enableStateDirectoryHardening = false;
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        fs::remove(data / "logs/monitor.jsonl");
        const auto linesBefore = log.lines().size();
        configuration.monitoring.enableLumiskXpcListener = on;
        ASSERT_TRUE(runToEnd());

        Texts lines;
        const auto all = log.lines();
        for (auto it = all.begin() + static_cast<std::ptrdiff_t>(linesBefore); it != all.end(); ++it) {
            if (it->category == "service-host" || it->category == "lumisk-xpc") lines.push_back(it->message);
        }
        const auto at = [&](const std::string& text) {
            return std::find(lines.begin(), lines.end(), text) - lines.begin();
        };
        const auto socketReady = at("Companion socket server listening at " + (data / "vantor.sock").string() + ".");
        const auto resumed = at("Lumisk XPC listener resumed.");
        const auto socketStopped = at("Companion socket server stopped.");
        const auto listenerStopped = at("Lumisk XPC listener stopped.");
        const auto end = static_cast<std::ptrdiff_t>(lines.size());
        ASSERT_LT(socketReady, end);
        ASSERT_LT(socketStopped, end);
        const Texts names = eventNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "lumisk_xpc_requirement_off"), on ? 1 : 0);
        if (on) {
            EXPECT_LT(socketReady, resumed);
            EXPECT_LT(resumed, socketStopped);
            EXPECT_EQ(listenerStopped, socketStopped + 1);
        } else {
            EXPECT_EQ(resumed, end);
            EXPECT_EQ(listenerStopped, end);
        }
        // The service's socket goes with the host.
        EXPECT_FALSE(fs::exists(data / "com.norvale.vantor.lumisk.sock"));
    }
}

TEST_F(ServiceHostTest, TheBeaconOriginFollowsTheServiceUrl) {
    struct Case {
        std::string baseUrl;
        std::optional<std::string> origin;
    };
    for (const Case& c : {Case{"", "https://www.norvale.com"}, Case{" \n", "https://www.norvale.com"},
                          Case{" https://API.example.com/v1\n", "https://www.example.com"},
                          Case{"http://api.example.com", std::nullopt}, Case{"https://example.com", std::nullopt}}) {
        const auto origin = ServiceHost::beaconOrigin(c.baseUrl);
        EXPECT_EQ(origin ? std::optional(origin->text()) : std::nullopt, c.origin) << c.baseUrl;
    }

    // An unsuitable service URL removes the origin file of an earlier start, and nothing is sent.
    root.write("data/beacon-origin.txt", "https://www.example.com");
    configuration.remoteSync.baseUrl = "http://api.example.com";
    start();
    ASSERT_TRUE(time.awaitSleeping(5));
    EXPECT_FALSE(fs::exists(data / "beacon-origin.txt"));
    cancelAndJoin();
    EXPECT_TRUE(http.urls().empty());
}

TEST_F(ServiceHostTest, WithoutAStallLimitNoWatchdogIsBuilt) {
    configuration.monitoring.watchdogStallSeconds = 0;
    start();
    ASSERT_TRUE(time.awaitSleeping(4));  // no watchdog timer among the sleepers
    cancelAndJoin();
    const Texts lines = hostLog();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.starts_with("Watchdog"); }));
}

TEST_F(ServiceHostTest, AStalledTickLoopEndsTheProcessWith70) {
    BlockingOrchestrator hung(/*blocks=*/true);
    dependencies.orchestrator = &hung;
    configuration.monitoring.watchdogStallSeconds = 15;
    start();
    // The wait, the reload task, the heartbeat task and the watchdog's timer; the loop hangs.
    ASSERT_TRUE(time.awaitSleeping(4));
    ASSERT_TRUE(http.awaitRequests(1));  // the start beacon
    time.advance(15);

    auto status = ended.get_future();
    ASSERT_EQ(status.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(status.get(), 70);
    EXPECT_EQ(beaconState()["watchdogStallSeconds"], 15);
    EXPECT_EQ(*event("monitor_watchdog_exit"), (Json{{"stall_seconds", 15}}));
    ASSERT_TRUE(http.awaitRequests(2));
    EXPECT_EQ(beacons().back(), Texts{"v-wd-15"});

    hung.release();
    cancelAndJoin();
}

TEST_F(ServiceHostTest, AStopSignalHasTheMonitoringWorkerFlushItsUsage) {
    BlockingOrchestrator orchestrator(/*blocks=*/false);
    dependencies.orchestrator = &orchestrator;
    start();
    ASSERT_TRUE(time.awaitSleeping(5));
    time.advance(2);  // the second pass flushes; the next flush is due 30 s later
    ASSERT_TRUE(time.awaitSleeping(5));
    ASSERT_EQ(orchestrator.flushes(), 1);
    host->stopForSignal(std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(orchestrator.flushes(), 2);
    cancelAndJoin();
}

TEST_F(ServiceHostTest, AReloadIntervalOfZeroReloadsThePolicyEverySecond) {
    root.write("data/state/policies.json", "{}");
    configuration.execution = runFor(10s);
    configuration.monitoring.policyReloadIntervalSeconds = 0;
    start();
    ASSERT_TRUE(time.awaitSleeping(3));
    root.write("data/state/policies.json", R"({"changed":true})");
    time.advance(1);
    ASSERT_TRUE(time.awaitSleeping(3));
    EXPECT_EQ(library.lastRequest("replacePolicy"), R"({"changed":true})");
    time.advance(9);
    runner.join();
    EXPECT_TRUE(logged("Policy reload task started: every 1 s."));
}

// The cloud service of the sync tests, reached over the network; the host's settings name it with
// a session of their own, so the worker's requests need no pairing.
struct SyncService {
    fake_cloud::FakeCloudService cloud{{.clientTag = ApiBasePath::clientTag()}};
    fake_cloud::LocalAccountEndpoints reports{cloud};
    platform::CurlHttpClient http;

    void configure(ServiceHostConfiguration& configuration, ServiceHost::Dependencies& dependencies, bool enabled) {
        cloud.acceptToken("access-1");
        configuration.remoteSync.enabled = enabled;
        configuration.remoteSync.baseUrl = cloud.origin();
        configuration.remoteSync.deviceId = "dev-1";
        configuration.remoteSync.accessToken = "access-1";
        dependencies.http = &http;
    }
    Texts endpoints() const {
        Texts out;
        for (const auto& request : cloud.requests()) out.push_back(request.method + " " + request.endpoint);
        return out;
    }
};

TEST_F(ServiceHostTest, WithRemoteSyncOffTheSyncWorkerOnlySaysSoAndNothingReachesTheService) {
    SyncService service;
    service.configure(configuration, dependencies, /*enabled=*/false);
    configuration.execution = runFor(10s);
    start();
    // The wait, the policy reload task and the tick loop: no sync loop.
    ASSERT_TRUE(time.awaitSleeping(3));
    time.advance(10);
    runner.join();

    ASSERT_TRUE(result);
    EXPECT_EQ(log.messages("remote-sync"), Texts{"Remote sync disabled; worker not started."});
    EXPECT_TRUE(service.endpoints().empty());
    EXPECT_EQ(stopLines(), (Texts{"Policy reload task cancelled.", "Monitoring worker stopped.",
                                  "Companion socket server stopped.", "Lumisk XPC listener stopped.",
                                  "Service host stopped."}));
}

TEST_F(ServiceHostTest, WithRemoteSyncOnTheSyncWorkerRunsAndIsCancelledRightAfterTheMonitoringWorker) {
    SyncService service;
    service.configure(configuration, dependencies, /*enabled=*/true);
    configuration.execution = runFor(10s);
    start();
    // The wait, the policy reload task, the tick loop and the sync loop after its start-up pass.
    ASSERT_TRUE(time.awaitSleeping(4));
    EXPECT_TRUE(logged("Remote sync worker started: a tick every 5 s."));
    const Texts startup = service.endpoints();
    const auto position = [&](const std::string& endpoint) {
        return std::find(startup.begin(), startup.end(), endpoint) - startup.begin();
    };
    EXPECT_LT(position("POST v1/devices/dev-1/local-accounts"), position("POST v1/devices/dev-1/vantor/reports"));
    EXPECT_LT(position("POST v1/devices/dev-1/vantor/reports"), static_cast<std::ptrdiff_t>(startup.size()));

    time.advance(5);  // the first tick
    ASSERT_TRUE(time.awaitSleeping(4));
    time.advance(5);
    runner.join();

    ASSERT_TRUE(result);
    EXPECT_EQ(stopLines(), (Texts{"Policy reload task cancelled.", "Monitoring worker stopped.",
                                  "Remote sync worker cancelled.", "Companion socket server stopped.",
                                  "Lumisk XPC listener stopped.", "Service host stopped."}));
    // The cadence of the first tick went to the diagnostic log.
    ASSERT_TRUE(event("remote_sync_cadence"));
}

}  // namespace
}  // namespace norvale::daemon
