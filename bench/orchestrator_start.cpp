// One process start handled by the monitor orchestrator, with the real policy engine holding a
// child's 1,000 app rules: the owner, path and app facts, the "process_started" event through the
// engine, its actions and the child execution guard (the policy file's index included). The
// process's stop, which keeps the engine's state the same size from start to start, is not timed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "diagnostics/monitor_diagnostics.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "monitoring/monitor_orchestrator.hpp"
#include "norvale/platform/file_system.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_library.hpp"
#include "state/core_snapshot_store.hpp"
#include "watching/process_records.hpp"
#include "support/app_rule_bundle.hpp"

namespace {

using namespace norvale;
using namespace norvale::daemon;
namespace fs = std::filesystem;
using contracts::Timestamp;

constexpr int kRules = 1000;
constexpr std::uint32_t kChild = 1001;
// A Saturday at 10:00 UTC, inside the bundle's allowed interval.
const Timestamp kMorning = Timestamp{std::chrono::sys_days(std::chrono::year{2026} / 3 / 14)} + std::chrono::hours(10);

class UtcOffset final : public platform::LocalTimeOffset {
public:
    std::int64_t secondsFromUtcAt(platform::WallTime) const override { return 0; }
};

class FixedClock final : public platform::WallClock {
public:
    platform::WallTime now() const override { return kMorning; }
};

// Process `pid` runs "/opt/example-<pid % 1000>/example-<pid % 1000>", one of the rules' apps.
class RuleAppInspector final : public ProcessInspector {
public:
    std::vector<ProcessSnapshot> collectProcesses() const override { return {}; }
    std::optional<std::uint32_t> ownerUserId(std::int64_t) const override { return kChild; }
    std::optional<ProcessExecutablePath> executablePath(std::int64_t pid) const override {
        const std::string name = "example-" + std::to_string(pid % kRules);
        return ProcessExecutablePath{"/opt/" + name + "/" + name, true};
    }
    std::optional<Timestamp> creationUtc(std::int64_t) const override { return kMorning; }
};

class NoBundles final : public BundleIdentifierResolver {
public:
    std::optional<std::string> bundleIdentifier(std::int64_t, const std::optional<std::string>&) override {
        return std::nullopt;
    }
};

class NoHosts final : public HostAppResolver {
public:
    std::optional<std::string> hostExecutablePath(std::string_view) override { return std::nullopt; }
};

class NoEnforcer final : public ProcessEnforcer {
public:
    bool terminate(std::int64_t, const std::string&, const std::string&, const std::string&,
                   const std::vector<std::int64_t>& = {}) override {
        return true;
    }
};

class NoActivity final : public UserActivityProbe {
public:
    std::optional<std::int64_t> foregroundProcessId() const override { return std::nullopt; }
    std::optional<double> idleDuration() const override { return std::nullopt; }
};

class NoNotices final : public CompanionNoticePublishing {
public:
    void publishWarning(std::string_view, std::string_view, std::string_view, std::int64_t) const override {}
    void publishBlocked(std::string_view, std::string_view, std::string_view) const override {}
    void publishPathBlocked(std::string_view, std::string_view, std::string_view, std::string_view) const override {}
    void publishChildExecutionBlocked(std::string_view, std::string_view, std::string_view,
                                      std::string_view) const override {}
};

class NoPaths final : public BlockedPathRecording {
public:
    void recordBlockedPath(std::string_view, std::string_view, std::string_view, std::string_view, Timestamp) override {}
};

class NoLogout final : public DeviceLockFallbackEnforcing {
public:
    void enforceLogout(std::string_view, std::string_view) override {}
};

class NullLog final : public platform::LogSink {
public:
    void write(platform::LogLevel, std::string_view, std::string_view, std::string_view) override {}
};

// A data root of its own, removed at the end.
struct DataRoot {
    DataRoot() {
        std::string pattern = (fs::temp_directory_path() / "norvale-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~DataRoot() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void BM_HandleProcessStartedWith1000Rules(benchmark::State& state) {
    DataRoot root;
    const std::string bundle = bench::appRuleBundleText(kRules, std::to_string(kChild), 10);
    MonitoringOptions options;
    options.dataRootPath = root.path.string();
    options.childExecutionGuardUserSids = {std::to_string(kChild)};
    DaemonPaths paths;
    paths.dataRoot = root.path;
    paths.policyFile = root.path / "state/policies.json";
    paths.coreSnapshotFile = root.path / "state/policy-core-snapshot.json";
    paths.deviceLockStateFile = root.path / "state/device-lock-state.json";
    fs::create_directories(root.path / "state");
    std::ofstream(paths.policyFile) << bundle;

    NullLog log;
    FixedClock clock;
    UtcOffset offset;
    LinkedPolicyCoreLibrary library;
    PolicyCoreHost host({.deviceId = "dev-1", .dayResetTimeLocal = "00:00", .warningThresholdSeconds = {300}},
                        {.library = library, .localTimeOffset = offset, .wallClock = clock,
                         .newUuid = [] { return std::string("00000000-0000-4000-8000-000000000001"); }});
    if (!host.replacePolicyBundle(bundle)) {
        state.SkipWithError("the engine refused the policy");
        return;
    }
    const platform::SystemFileSystem files;
    MonitorDiagnostics diagnostics({.enabled = false}, clock, files, [](std::string_view) {}, &log);
    DeviceLockCoordinator deviceLock(options, paths, diagnostics, std::nullopt, &log);
    CoreSnapshotStore snapshots(paths);
    RuleAppInspector inspector;
    NoBundles bundles;
    NoHosts hosts;
    NoEnforcer enforcer;
    NoActivity activity;
    NoNotices notices;
    NoPaths pathStore;
    NoLogout logout;

    ProcessRecords records{PersonUids{}};

    MonitorOrchestrator::Dependencies dependencies;
    dependencies.policyCoreHost = &host;
    dependencies.processRecords = &records;
    dependencies.processInspector = &inspector;
    dependencies.bundleIdentifierResolver = &bundles;
    dependencies.hostAppResolver = &hosts;
    dependencies.processEnforcer = &enforcer;
    dependencies.userActivityProbe = &activity;
    dependencies.notificationPublisher = &notices;
    dependencies.pathPermissionStore = &pathStore;
    dependencies.diagnostics = &diagnostics;
    dependencies.options = options;
    dependencies.paths = paths;
    dependencies.snapshotStore = &snapshots;
    dependencies.deviceLockCoordinator = &deviceLock;
    dependencies.sessionLogoutExecutor = &logout;
    dependencies.wallClock = &clock;
    dependencies.logSink = &log;
    MonitorOrchestrator orchestrator(std::move(dependencies));

    std::int64_t pid = 10'000;
    for (auto _ : state) {
        orchestrator.handleProcessStarted(pid, kMorning);
        state.PauseTiming();
        orchestrator.handleProcessStopped(pid, kMorning);
        ++pid;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleProcessStartedWith1000Rules)->Unit(benchmark::kMicrosecond);

}  // namespace
