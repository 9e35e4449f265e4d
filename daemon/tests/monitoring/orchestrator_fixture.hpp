#pragma once
// Test support for the monitor orchestrator: the real policy engine (the host over the linked
// library) on a temporary data root with a policy file the test writes, the real diagnostic log
// read back by event name, a real device-lock coordinator, snapshot store, seen-accounts store and
// demo status writer, and recording fakes for every other collaborator.
//
// A test sets `options` (and the fakes) first, then calls start(); the orchestrator is built from
// dependencies() at that moment. Fakes are safe to use from the orchestrator's termination threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../policy_host/observed_policy_core_library.hpp"
#include "../policy_host/policy_host_test_support.hpp"
#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "cloud/events/vantor_event_outbox.hpp"
#include "cloud/events/vantor_event_tracker.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "lock_clock/demo_status_writer.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "lock_clock/seen_local_account_store.hpp"
#include "monitoring/monitor_orchestrator.hpp"
#include "monitoring/orchestrator_collaborators.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/scoped_time_zone.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_library.hpp"
#include "state/core_snapshot_store.hpp"

namespace norvale::daemon::orchestrator_testing {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;
using Json = contracts::coding::Json;

// A Saturday morning, inside every allowed interval the tests' policies give.
inline const Timestamp kMorning = Timestamp{sys_days(year{2026} / 3 / 14)} + hours(10);
inline constexpr std::string_view kChild = "1001";
inline constexpr std::uint32_t kChildUid = 1001;

inline Timestamp at(double secondsAfterMorning) {
    return kMorning + duration_cast<microseconds>(duration<double>(secondsAfterMorning));
}

// Lets a test hold threads at a point and release them; waits are bounded so a broken test fails
// instead of hanging.
class Latch {
public:
    static constexpr seconds patience{20};

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // False when not opened within `patience`.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return open_; });
    }
    bool isOpen() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// The orchestrator's private operations, for tests that drive them directly. Each call holds the
// orchestrator's lock as its public operations do.
class OrchestratorTestAccess {
public:
    static void executeActions(MonitorOrchestrator& orchestrator, std::string_view source,
                               const std::vector<PolicyCoreActionRequest>& actions, Timestamp occurredAtUtc) {
        MonitorOrchestrator::Lock lock(orchestrator.mutex_);
        orchestrator.executeActions(lock, source, actions, occurredAtUtc);
    }
    static void submitIdleChange(MonitorOrchestrator& orchestrator, std::string_view eventType,
                                 const std::string& subject, Timestamp occurredAtUtc) {
        MonitorOrchestrator::Lock lock(orchestrator.mutex_);
        orchestrator.submitIdleChange(lock, eventType, subject, occurredAtUtc);
    }
    // Runs `body` with the orchestrator's lock held, for tests that show what waits on it.
    template <typename Body>
    static void whileLocked(MonitorOrchestrator& orchestrator, Body body) {
        MonitorOrchestrator::Lock lock(orchestrator.mutex_);
        body();
    }
};

// An engine library that hands every call to another one; the tests' variants override the calls
// they change.
class ForwardingEngineLibrary : public PolicyCoreLibrary {
public:
    explicit ForwardingEngineLibrary(PolicyCoreLibrary& inner) : inner_(inner) {}

    std::int32_t create(const std::uint8_t* config, std::size_t length, void** handle, NorvaleBuffer* out) override {
        return inner_.create(config, length, handle, out);
    }
    std::int32_t destroy(void* handle) override { return inner_.destroy(handle); }
    std::int32_t replacePolicy(void* handle, const std::uint8_t* bundle, std::size_t length,
                               NorvaleBuffer* out) override {
        return inner_.replacePolicy(handle, bundle, length, out);
    }
    std::int32_t submitEvent(void* handle, const std::uint8_t* event, std::size_t length, NorvaleBuffer* out) override {
        return inner_.submitEvent(handle, event, length, out);
    }
    std::int32_t tick(void* handle, const std::uint8_t* tick, std::size_t length, NorvaleBuffer* out) override {
        return inner_.tick(handle, tick, length, out);
    }
    std::int32_t queryStatus(void* handle, const std::uint8_t* query, std::size_t length, NorvaleBuffer* out) override {
        return inner_.queryStatus(handle, query, length, out);
    }
    std::int32_t exportSnapshot(void* handle, NorvaleBuffer* out) override { return inner_.exportSnapshot(handle, out); }
    std::int32_t importSnapshot(void* handle, const std::uint8_t* snapshot, std::size_t length,
                                NorvaleBuffer* out) override {
        return inner_.importSnapshot(handle, snapshot, length, out);
    }
    void freeBuffer(std::uint8_t* pointer, std::size_t length) override { inner_.freeBuffer(pointer, length); }

protected:
    PolicyCoreLibrary& inner_;
};

// The engine library as the tests see it: every request recorded (ObservedPolicyCoreLibrary), and
// event submissions or status queries failing while the test says so.
class FailableEngineLibrary final : public ForwardingEngineLibrary {
public:
    explicit FailableEngineLibrary(PolicyCoreLibrary& inner) : ForwardingEngineLibrary(inner) {}

    void failSubmits(bool fail) { failSubmits_ = fail; }
    void failStatusQueries(bool fail) { failQueries_ = fail; }

    std::int32_t submitEvent(void* handle, const std::uint8_t* event, std::size_t length, NorvaleBuffer* out) override {
        if (failSubmits_) return 1;  // a failure without an error document
        return inner_.submitEvent(handle, event, length, out);
    }
    std::int32_t queryStatus(void* handle, const std::uint8_t* query, std::size_t length, NorvaleBuffer* out) override {
        if (failQueries_) return 1;
        return inner_.queryStatus(handle, query, length, out);
    }

private:
    std::atomic<bool> failSubmits_ = false;
    std::atomic<bool> failQueries_ = false;
};

// The layout of memory every fake process's exec makes unless a test says otherwise.
inline constexpr platform::ExecLayout kFakeExecLayout{
    .startCode = 0x400000, .startStack = 0x7ffc0000, .argumentsStart = 0x7ffc1000, .environmentStart = 0x7ffc2000};
// A layout of memory no other exec of the test has made: that of a new exec.
inline platform::ExecLayout anotherExecLayout() {
    static std::atomic<std::uint64_t> execs{0};
    const std::uint64_t exec = ++execs;
    return {.startCode = 0x500000 + exec * 0x1000, .startStack = 0x7ffd0000 + exec * 0x1000,
            .argumentsStart = 0x7ffe0000 + exec * 0x1000, .environmentStart = 0x7fff0000 + exec * 0x1000};
}

// One process as the fake inspector shows it; every fact may be missing.
struct FakeProcess {
    std::int64_t processId = 0;
    std::optional<std::uint32_t> owner{};
    std::optional<std::string> executablePath{};
    bool verified = true;
    std::optional<Timestamp> creationUtc{};
    // What it was started with; none: it cannot be read (an interpreter is then uncertain).
    std::optional<platform::ProcessLaunchFacts> launch{};
    // The files and folders it finds by the names it gives; any other name is missing (in the
    // daemon's own root).
    std::map<std::string, platform::ProcessFileLookup> files{};
    std::optional<std::vector<std::string>> mappings{};  // its executable mappings; none: unreadable
    std::string appName{};  // for collectProcesses(); the file name of the path when empty
    // The program the process goes on to run (as a wrapper script's last line does) once its
    // launch facts have been read.
    std::optional<std::string> execsOnceRead{};
    std::optional<platform::FileIdentity> file{};  // the file it runs
    bool mapsItsProgram = true;                    // its file is among its mappings
    std::optional<std::string> workingFolder{};  // as its link names it
    std::optional<std::vector<std::string>> openFiles{};  // the regular files it holds open
    // What is known of each file it maps, when more than its path (`mappings`, which this replaces).
    std::optional<std::vector<platform::MappedFile>> mappedFiles{};
    // Reads of the whole process (snapshot()) it answers before it has gone; none: it stays.
    std::optional<int> snapshotsBeforeGone{};
    // Whether it runs in the daemon's user namespace; none: that cannot be read.
    std::optional<bool> inOurUserNamespace = true;
    // How its latest exec laid out its memory; `execsOnceRead` lays it out anew.
    std::optional<platform::ExecLayout> execLayout = kFakeExecLayout;
};

// A regular file (or folder) a fake process finds, verified and as root-only as said.
inline platform::ProcessFileLookup foundFile(std::string path, bool rootOnly = true, bool verified = true,
                                             platform::ProcessFileLookup::Kind kind =
                                                 platform::ProcessFileLookup::Kind::regularFile) {
    return {.path = std::move(path), .kind = kind, .verified = verified, .rootOwnedAndOnlyRootWritable = rootOnly};
}

class FakeInspector final : public ProcessInspector {
public:
    void put(FakeProcess process) {
        std::lock_guard lock(mutex_);
        processes_[process.processId] = std::move(process);
    }
    // The usual child process: owner 1001, verified path, started at kMorning.
    void putChild(std::int64_t pid, std::string path, std::uint32_t owner = kChildUid) {
        put({.processId = pid, .owner = owner, .executablePath = std::move(path), .creationUtc = kMorning});
    }
    void remove(std::int64_t pid) {
        std::lock_guard lock(mutex_);
        processes_.erase(pid);
    }

    std::vector<ProcessSnapshot> collectProcesses() const override {
        std::lock_guard lock(mutex_);
        std::vector<ProcessSnapshot> out;
        for (const auto& [pid, p] : processes_) {
            if (!p.owner) continue;
            const std::string path = p.executablePath.value_or("");
            std::string name = p.appName;
            if (name.empty()) name = fs::path(path).filename().string();
            out.push_back({.processId = pid,
                           .appName = name,
                           .userSid = std::to_string(*p.owner),
                           .executablePath = path,
                           .executablePathVerified = p.verified,
                           .creationUtc = p.creationUtc,
                           .executableFile = p.file,
                           .execLayout = p.execLayout});
        }
        return out;
    }
    std::optional<std::uint32_t> ownerUserId(std::int64_t pid) const override {
        const auto p = find(pid);
        return p ? p->owner : std::nullopt;
    }
    std::optional<ProcessExecutablePath> executablePath(std::int64_t pid) const override {
        const auto p = find(pid);
        if (!p || !p->executablePath) return std::nullopt;
        return ProcessExecutablePath{*p->executablePath, p->verified, p->file};
    }
    std::optional<Timestamp> creationUtc(std::int64_t pid) const override {
        const auto p = find(pid);
        return p ? p->creationUtc : std::nullopt;
    }
    std::optional<platform::ExecLayout> execLayout(std::int64_t pid) const override {
        const auto p = find(pid);
        return p ? p->execLayout : std::nullopt;
    }
    std::optional<platform::ProcessLaunchFacts> launchFacts(std::int64_t pid,
                                                            const std::set<std::string>& names) const override {
        std::lock_guard lock(mutex_);
        const auto found = processes_.find(pid);
        if (found == processes_.end()) return std::nullopt;
        FakeProcess& process = found->second;
        if (process.execsOnceRead) {
            process.executablePath = std::exchange(process.execsOnceRead, std::nullopt);
            process.execLayout = anotherExecLayout();
        }
        auto launch = process.launch;
        if (launch && launch->environment) {
            std::erase_if(*launch->environment, [&](const auto& entry) { return !names.contains(entry.first); });
        }
        return launch;
    }
    std::optional<platform::ProcessFileLookup> lookUp(std::int64_t pid, std::string_view name) const override {
        const auto p = find(pid);
        if (!p) return std::nullopt;
        if (const auto found = p->files.find(std::string(name)); found != p->files.end()) return found->second;
        return platform::ProcessFileLookup{.path = name.starts_with('/') ? std::string(name) : "/work/" + std::string(name),
                                           .kind = platform::ProcessFileLookup::Kind::missing,
                                           .verified = true};
    }
    std::optional<std::vector<std::string>> executableMappings(std::int64_t pid) const override {
        const auto p = find(pid);
        return p ? p->mappings : std::nullopt;
    }
    std::optional<std::string> workingFolder(std::int64_t pid) const override {
        const auto p = find(pid);
        return p ? p->workingFolder : std::nullopt;
    }
    std::optional<std::vector<std::string>> openFiles(std::int64_t pid) const override {
        const auto p = find(pid);
        return p ? p->openFiles : std::nullopt;
    }
    std::optional<bool> inOurUserNamespace(std::int64_t pid) const override {
        const auto p = find(pid);
        return p ? p->inOurUserNamespace : std::nullopt;
    }
    std::optional<platform::ProcessCodeMappings> codeMappings(std::int64_t pid) const override {
        const auto p = find(pid);
        if (p && p->mappedFiles) {
            return platform::ProcessCodeMappings{
                .executableFiles = *p->mappedFiles, .mapsItsProgram = p->mapsItsProgram, .programFile = p->file};
        }
        auto mappings = ProcessInspector::codeMappings(pid);
        if (mappings && p) {
            mappings->mapsItsProgram = p->mapsItsProgram;
            mappings->programFile = p->file;
        }
        return mappings;
    }
    std::optional<ProcessSnapshot> snapshot(std::int64_t pid) const override {
        {
            std::lock_guard lock(mutex_);
            const auto found = processes_.find(pid);
            if (found == processes_.end()) return std::nullopt;
            std::optional<int>& left = found->second.snapshotsBeforeGone;
            if (left && (*left)-- <= 0) {
                processes_.erase(found);
                return std::nullopt;
            }
        }
        return ProcessInspector::snapshot(pid);
    }

private:
    std::optional<FakeProcess> find(std::int64_t pid) const {
        std::lock_guard lock(mutex_);
        const auto found = processes_.find(pid);
        if (found == processes_.end()) return std::nullopt;
        return found->second;
    }

    mutable std::mutex mutex_;
    mutable std::map<std::int64_t, FakeProcess> processes_;  // a read may move a process on
};

// Answers from maps the test fills; none for anything else.
class FakeBundleResolver final : public BundleIdentifierResolver {
public:
    std::map<std::string, std::string> byPath;

    std::optional<std::string> bundleIdentifier(std::int64_t, const std::optional<std::string>& path) override {
        std::lock_guard lock(mutex_);
        if (!path) return std::nullopt;
        const auto found = byPath.find(*path);
        return found == byPath.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

private:
    std::mutex mutex_;
};

class FakeHostResolver final : public HostAppResolver {
public:
    std::map<std::string, std::string> byPath;

    std::optional<std::string> hostExecutablePath(std::string_view path) override {
        std::lock_guard lock(mutex_);
        const auto found = byPath.find(std::string(path));
        return found == byPath.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

private:
    std::mutex mutex_;
};

// Records every termination. Answers `answer`; with hold() each call blocks until release(), so a
// test can keep a termination "in its grace period" without waiting on real time.
class RecordingEnforcer final : public ProcessEnforcer {
public:
    struct Call {
        std::int64_t processId;
        std::string appName;
        std::string userSid;
        std::string reason;
        bool atOnce = false;  // terminateAtOnce(): without a grace
        bool operator==(const Call&) const = default;
    };

    void setAnswer(bool answer) {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }
    // Later calls block until release(); calls already blocked stay blocked.
    void hold() {
        std::lock_guard lock(mutex_);
        latch_ = std::make_shared<Latch>();
    }
    void release() {
        std::shared_ptr<Latch> latch;
        {
            std::lock_guard lock(mutex_);
            latch = std::move(latch_);
        }
        if (latch) latch->open();
    }

    bool terminate(std::int64_t processId, const std::string& appName, const std::string& userSid,
                   const std::string& reason, const std::vector<std::int64_t>& = {}) override {
        return record({processId, appName, userSid, reason, false});
    }
    bool terminateAtOnce(std::int64_t processId, const std::string& appName, const std::string& userSid,
                         const std::string& reason, const std::vector<std::int64_t>& = {}) override {
        return record({processId, appName, userSid, reason, true});
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::int64_t> terminatedIds() const {
        std::lock_guard lock(mutex_);
        std::vector<std::int64_t> ids;
        for (const auto& call : calls_) ids.push_back(call.processId);
        return ids;
    }
    // Waits until `count` calls have started (they may still be running); false after Latch::patience.
    bool awaitStarted(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Latch::patience, [&] { return calls_.size() >= count; });
    }
    bool awaitFinished(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Latch::patience, [&] { return finished_ >= count; });
    }
    int running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }
    int finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    bool record(Call call) {
        std::shared_ptr<Latch> latch;
        bool answer = false;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
            ++running_;
            latch = latch_;
            answer = answer_;
            changed_.notify_all();
        }
        if (latch) latch->wait();
        std::lock_guard lock(mutex_);
        --running_;
        ++finished_;
        changed_.notify_all();
        return answer;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::shared_ptr<Latch> latch_;
    bool answer_ = true;
    int running_ = 0;
    int finished_ = 0;
};

class FakeActivityProbe final : public UserActivityProbe {
public:
    void set(std::optional<std::int64_t> foreground, std::optional<double> idle) {
        std::lock_guard lock(mutex_);
        foreground_ = foreground;
        idle_ = idle;
    }
    std::optional<std::int64_t> foregroundProcessId() const override {
        std::lock_guard lock(mutex_);
        return foreground_;
    }
    std::optional<double> idleDuration() const override {
        std::lock_guard lock(mutex_);
        return idle_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::int64_t> foreground_{};
    std::optional<double> idle_{};
};

// Every notice published, in order.
class RecordingPublisher final : public CompanionNoticePublishing {
public:
    struct Notice {
        std::string kind;  // "warning", "blocked", "path_blocked", "child_execution_blocked"
        std::string subject;
        std::string appName;
        std::string trackingKey;
        std::string path{};                   // path notices
        std::int64_t remainingSeconds = 0;    // warnings
        bool operator==(const Notice&) const = default;
    };

    void publishWarning(std::string_view subject, std::string_view appName, std::string_view key,
                        std::int64_t remaining) const override {
        add({"warning", std::string(subject), std::string(appName), std::string(key), "", remaining});
    }
    void publishBlocked(std::string_view subject, std::string_view appName, std::string_view key) const override {
        add({"blocked", std::string(subject), std::string(appName), std::string(key)});
    }
    void publishPathBlocked(std::string_view subject, std::string_view appName, std::string_view key,
                            std::string_view path) const override {
        add({"path_blocked", std::string(subject), std::string(appName), std::string(key), std::string(path)});
    }
    void publishChildExecutionBlocked(std::string_view subject, std::string_view appName, std::string_view key,
                                      std::string_view path) const override {
        add({"child_execution_blocked", std::string(subject), std::string(appName), std::string(key),
             std::string(path)});
    }

    std::vector<Notice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<std::string> kinds() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& notice : notices_) out.push_back(notice.kind);
        return out;
    }

private:
    void add(Notice notice) const {
        std::lock_guard lock(mutex_);
        notices_.push_back(std::move(notice));
    }

    mutable std::mutex mutex_;
    mutable std::vector<Notice> notices_;
};

class RecordingPathStore final : public BlockedPathRecording {
public:
    struct Entry {
        std::string userSid;
        std::string trackingKey;
        std::string displayName;
        std::string executablePath;
        Timestamp blockedAtUtc;
        bool operator==(const Entry&) const = default;
    };

    void recordBlockedPath(std::string_view userSid, std::string_view trackingKey, std::string_view displayName,
                           std::string_view executablePath, Timestamp blockedAtUtc) override {
        std::lock_guard lock(mutex_);
        entries_.push_back({std::string(userSid), std::string(trackingKey), std::string(displayName),
                            std::string(executablePath), blockedAtUtc});
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

class RecordingCandidateStore final : public UnknownAppCandidateRecording {
public:
    struct Entry {
        std::string subject;
        std::string appName;
        std::string executablePath;
        std::optional<std::string> blockReason;
        Timestamp observedAtUtc;
        bool operator==(const Entry&) const = default;
    };

    void record(std::string_view subject, std::string_view appName, std::string_view executablePath,
                const std::optional<std::string>& blockReason, Timestamp observedAtUtc) override {
        std::lock_guard lock(mutex_);
        entries_.push_back(
            {std::string(subject), std::string(appName), std::string(executablePath), blockReason, observedAtUtc});
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The account `uid` may write below the folders listed for it.
class FakeChildWriteAccess final : public ChildWriteAccess {
public:
    std::map<std::uint32_t, std::vector<std::string>> writableFolders;

    WritableByChild forAccount(std::uint32_t uid) const override {
        const auto found = writableFolders.find(uid);
        const std::vector<std::string> folders = found == writableFolders.end() ? std::vector<std::string>{} : found->second;
        return [folders](const std::string& path) {
            return std::ranges::any_of(folders, [&](const std::string& folder) { return path.starts_with(folder); });
        };
    }
};

class FakeWatchedAccounts final : public WatchedAccountSource {
public:
    void set(std::set<std::string> accounts) {
        std::lock_guard lock(mutex_);
        accounts_ = std::move(accounts);
    }
    std::set<std::string> current() const override {
        std::lock_guard lock(mutex_);
        return accounts_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> accounts_;
};

class FakeConsoleProbe final : public ConsoleSessionProbe {
public:
    void set(std::optional<std::vector<ConsoleSession>> sessions) {
        std::lock_guard lock(mutex_);
        sessions_ = std::move(sessions);
    }
    std::optional<std::vector<ConsoleSession>> sessions() const override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return sessions_;
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<ConsoleSession>> sessions_ = std::vector<ConsoleSession>{};
    mutable int reads_ = 0;
};

// Records every call by name with the subject (or "" when the call has none); answers with
// `verdicts`. Each call may be held with hold() to show the orchestrator does not hold its lock.
class RecordingLumisk final : public LumiskCoordinating {
public:
    struct Call {
        std::string name;
        std::string subject;
        std::set<std::string> childSubjects;
        bool operator==(const Call&) const = default;
    };

    std::vector<contracts::CompanionWebVerdict> verdicts;

    std::vector<contracts::CompanionWebVerdict> handleWebVisits(std::string_view subject,
                                                                const std::set<std::string>& children,
                                                                const std::vector<contracts::CompanionWebVisit>&,
                                                                Timestamp, bool poolReport) override {
        add({poolReport ? "handleWebVisits(pool)" : "handleWebVisits", std::string(subject), children});
        return verdicts;
    }
    std::vector<contracts::CompanionWebVerdict> handleWebActivity(std::string_view subject,
                                                                  const std::set<std::string>& children,
                                                                  const std::vector<contracts::CompanionWebVisit>&,
                                                                  const std::optional<std::string>&,
                                                                  Timestamp) override {
        add({"handleWebActivity", std::string(subject), children});
        return verdicts;
    }
    void handleWebVerdictResult(std::string_view subject, const contracts::CompanionWebVerdictResult&,
                                Timestamp) override {
        add({"handleWebVerdictResult", std::string(subject), {}});
    }
    void handleLumiskLiveness(std::string_view subject, const std::set<std::string>& children,
                              const contracts::CompanionLumiskLiveness&, Timestamp) override {
        add({"handleLumiskLiveness", std::string(subject), children});
    }
    void probeFullDiskAccessDuringSetup(Timestamp) override { add({"probeFullDiskAccessDuringSetup", "", {}}); }
    void observeBrowserPolicy() override { add({"observeBrowserPolicy", "", {}}); }
    void stopSilentWebVisits(Timestamp) override { add({"stopSilentWebVisits", "", {}}); }
    void enforceSupervision(const std::set<std::string>& children, const std::vector<BrowserProcess>& processes,
                            Timestamp) override {
        {
            std::lock_guard lock(mutex_);
            supervisedProcesses_ = processes;
        }
        add({"enforceSupervision", "", children});
    }

    // Later calls block until release().
    void hold() {
        std::lock_guard lock(mutex_);
        latch_ = std::make_shared<Latch>();
    }
    void release() {
        std::shared_ptr<Latch> latch;
        {
            std::lock_guard lock(mutex_);
            latch = std::move(latch_);
        }
        if (latch) latch->open();
    }
    bool awaitCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Latch::patience, [&] { return calls_.size() >= count; });
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& call : calls_) out.push_back(call.name);
        return out;
    }
    std::vector<BrowserProcess> supervisedProcesses() const {
        std::lock_guard lock(mutex_);
        return supervisedProcesses_;
    }

private:
    void add(Call call) {
        std::shared_ptr<Latch> latch;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
            latch = latch_;
            changed_.notify_all();
        }
        if (latch) latch->wait();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::vector<BrowserProcess> supervisedProcesses_;
    std::shared_ptr<Latch> latch_;
};

class RecordingLogout final : public DeviceLockFallbackEnforcing {
public:
    void enforceLogout(std::string_view subject, std::string_view reason) override {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(std::string(subject), std::string(reason));
    }
    std::vector<std::pair<std::string, std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

// The policy file and engine bundle of the tests: one child (1001 unless said) with app rules
// given as JSON objects of "compiled_app_rules", an optional screen-time policy and the unknown-app
// default action ("track_only" unless said; none leaves the default out).
inline std::string policyBundle(const std::vector<Json>& rules, std::string_view subject = kChild,
                                std::optional<Json> screenTimePolicy = std::nullopt, int revision = 1,
                                std::optional<std::string> unknownAppAction = "track_only") {
    Json set = {{"subject_platform_id", std::string(subject)}, {"compiled_app_rules", Json::array()}};
    if (unknownAppAction) set["default_unknown_app_policy"] = {{"default_action", *unknownAppAction}};
    for (const auto& rule : rules) set["compiled_app_rules"].push_back(rule);
    if (screenTimePolicy) set["screen_time_policy"] = *screenTimePolicy;
    const Json bundle = {{"schema_version", 1},
                         {"type", "policy_bundle"},
                         {"device_id", "device-1"},
                         {"policy_revision", revision},
                         {"policy_hash", "h" + std::to_string(revision)},
                         {"child_policy_sets", Json::array({set})}};
    return bundle.dump();
}

// One app rule matched by the process name `name`, with the given extra fields (for instance
// {"daily_limit_minutes", 0} or {"mode", "blocked_now"}).
inline Json appRule(const std::string& name, Json extra = Json::object()) {
    Json rule = {{"rule_id", "r-" + name},
                 {"tracking_key", "app:" + name},
                 {"display_name", name},
                 {"matchers", Json::array({{{"type", "process_name_equals"}, {"value", name}}})}};
    for (auto& [key, value] : extra.items()) rule[key] = value;
    return rule;
}

class OrchestratorTest : public ::testing::Test {
protected:
    OrchestratorTest() {
        options.dataRootPath = root.path().string();
        options.enableDiagnostics = true;
        options.childExecutionGuardUserSids = {std::string(kChild)};
        options.lumiskContainingAppPath = "/Applications/Norvale Lumisk.app";
        paths.dataRoot = root.path();
        paths.stateDirectory = root / "state";
        paths.policyFile = root / "state/policies.json";
        paths.coreSnapshotFile = root / "state/policy-core-snapshot.json";
        paths.seenLocalAccountStateFile = root / "state/seen-local-accounts.json";
        paths.vantorEventOutboxFile = root / "state/vantor-events-outbox.json";
        paths.diagnosticsFile = root / "logs/monitor.jsonl";
        paths.demoStatusFile = root / "state/demo-status.json";
        paths.deviceLockStateFile = root / "state/device-lock-state.json";
    }

    ~OrchestratorTest() override {
        enforcer.release();
        lumisk.release();
        orchestrator.reset();  // waits for its terminations before the fakes go
    }

    // Writes `bundle` as the policy file and installs it in the engine; fails the test when the
    // engine refuses it.
    void writePolicy(const std::string& bundle) {
        fs::create_directories(paths.policyFile.parent_path());
        {
            std::ofstream out(paths.policyFile, std::ios::binary | std::ios::trunc);
            out << bundle;
        }
        const auto installed = engine().replacePolicyBundle(bundle);
        ASSERT_TRUE(installed.has_value()) << installed.error().errorCode << ": " << installed.error().message;
    }
    // Only the policy file, the engine untouched (for the index's own tests).
    void writePolicyFileOnly(const std::string& text) {
        fs::create_directories(paths.policyFile.parent_path());
        std::ofstream out(paths.policyFile, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // The engine host over `engineLibrary` (the recording library or a test's variant of it).
    std::unique_ptr<PolicyCoreHost> engineOver(PolicyCoreLibrary& engineLibrary) {
        return std::make_unique<PolicyCoreHost>(
            PolicyCoreHost::Configuration{.deviceId = "device-1",
                                          .dayResetTimeLocal = options.dayResetTimeLocal,
                                          .warningThresholdSeconds = options.warningThresholdSeconds,
                                          .leaseDurationSeconds = 300},
            PolicyCoreHost::Platform{.library = engineLibrary,
                                     .localTimeOffset = localOffset,
                                     .wallClock = clock,
                                     .newUuid = [this] { return uuids(); }});
    }

    PolicyCoreHost& engine() {
        if (!host) {
            host = engineOver(library);
        }
        return *host;
    }

    // The dependencies as they stand: every collaborator present, the optional ones included.
    MonitorOrchestrator::Dependencies dependencies() {
        if (!diagnostics) {
            diagnostics = std::make_unique<MonitorDiagnostics>(
                MonitorDiagnostics::Settings{.enabled = options.enableDiagnostics, .filePath = paths.diagnosticsFile},
                clock, testing::systemFiles(), [](std::string_view) {}, &logSink);
        }
        if (!deviceLock) {
            deviceLock = std::make_unique<DeviceLockCoordinator>(options, paths, *diagnostics, std::nullopt, &logSink);
        }
        if (!snapshots) snapshots = std::make_unique<CoreSnapshotStore>(paths);
        if (!seenAccounts) {
            seenAccounts =
                std::make_unique<SeenLocalAccountStore>(paths.seenLocalAccountStateFile, clock, 1000, &logSink);
        }
        if (options.enableDemoStatusFile && !demoStatus) {
            demoStatus = std::make_unique<DemoStatusWriter>(paths, &logSink);
        }
        MonitorOrchestrator::Dependencies d;
        d.policyCoreHost = &engine();
        d.processInspector = realInspector != nullptr ? realInspector : &inspector;
        d.bundleIdentifierResolver = &bundles;
        d.hostAppResolver = &hosts;
        d.processEnforcer = &enforcer;
        d.userActivityProbe = &activity;
        d.notificationPublisher = &publisher;
        d.pathPermissionStore = &pathStore;
        d.diagnostics = diagnostics.get();
        d.options = options;
        d.paths = paths;
        d.snapshotStore = snapshots.get();
        d.deviceLockCoordinator = deviceLock.get();
        d.sessionLogoutExecutor = &logout;
        d.seenLocalAccountStore = seenAccounts.get();
        d.consoleSessionProbe = &console;
        d.watchedAccounts = watchedAccountSource != nullptr ? watchedAccountSource
                            : withWatchedAccounts            ? &watchedAccounts
                                                             : nullptr;
        d.lumisk = withLumisk ? &lumisk : nullptr;
        d.unknownAppCandidateStore = withCandidateStore ? &candidates : nullptr;
        d.vantorEvents = withEventTracker ? &eventTracker() : nullptr;
        d.wallClock = &clock;
        d.logSink = &logSink;
        d.demoStatusWriter = demoStatus.get();
        d.watchedPersons = &watchedPersons;
        d.childWriteAccess = &childWriteAccess;
        d.lateCodeCheckDelay = std::chrono::hours(1);  // a test takes them with runLateCodeChecksNow()
        d.processRecords = &processRecords;
        d.execWait = std::chrono::milliseconds(50);
        return d;
    }

    MonitorOrchestrator& start() {
        orchestrator = std::make_unique<MonitorOrchestrator>(dependencies());
        return *orchestrator;
    }

    const VantorEventTracker& eventTracker() {
        if (!tracker) {
            outbox = std::make_shared<VantorEventOutbox>(paths.vantorEventOutboxFile, nullptr,
                                                         VantorEventOutbox::defaultMaxEvents,
                                                         VantorEventOutbox::defaultMaxAgeSeconds, clock, &logSink);
            tracker.emplace(outbox, options.dayResetTimeLocal, 1000);
        }
        return *tracker;
    }

    // Every diagnostic record of `event`, oldest first: {"timestamp_utc", "event", "payload"}.
    std::vector<Json> records(std::string_view event) const {
        std::vector<Json> out;
        std::ifstream in(paths.diagnosticsFile);
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            Json record = Json::parse(line);
            if (record.at("event") == event) out.push_back(std::move(record));
        }
        return out;
    }
    // The payloads of `event`, oldest first.
    std::vector<Json> payloads(std::string_view event) const {
        std::vector<Json> out;
        for (auto& record : records(event)) out.push_back(record.at("payload"));
        return out;
    }
    // One text field of every payload of `event`.
    std::vector<std::string> fieldOf(std::string_view event, const std::string& field) const {
        std::vector<std::string> out;
        for (const auto& payload : payloads(event)) {
            out.push_back(payload.contains(field) && payload.at(field).is_string() ? payload.at(field).get<std::string>()
                                                                                   : payload.value(field, Json()).dump());
        }
        return out;
    }
    // The documents of the events handed to the engine, oldest first, of `eventType` (all when empty).
    std::vector<Json> submittedEvents(std::string_view eventType = {}) const {
        std::vector<Json> out;
        for (const auto& request : observedLibrary.requests("submitEvent")) {
            Json event = Json::parse(request);
            if (eventType.empty() || event.value("event_type", "") == eventType) out.push_back(std::move(event));
        }
        return out;
    }
    // The orchestrator's log lines.
    std::vector<std::string> logLines() const { return logSink.messages("orchestrator"); }

    platform::testing::ScopedTimeZone zone{"UTC0"};
    testing::TemporaryDirectory root;
    MonitoringOptions options;
    DaemonPaths paths;

    platform::testing::FakeWallClock clock{kMorning};
    platform::CapturingLogSink logSink;
    LinkedPolicyCoreLibrary linkedLibrary;
    testing::ObservedPolicyCoreLibrary observedLibrary{linkedLibrary};
    FailableEngineLibrary library{observedLibrary};
    testing::FakeLocalTimeOffset localOffset{0};
    testing::CountingUuids uuids;

    FakeInspector inspector;
    FakeBundleResolver bundles;
    FakeHostResolver hosts;
    RecordingEnforcer enforcer;
    FakeActivityProbe activity;
    RecordingPublisher publisher;
    RecordingPathStore pathStore;
    RecordingCandidateStore candidates;
    FakeWatchedAccounts watchedAccounts;
    WatchedPersons watchedPersons;  // what the orchestrator publishes to the lifecycle watcher
    FakeChildWriteAccess childWriteAccess;  // nowhere beyond the fixed places, until a test says
    FakeConsoleProbe console;
    RecordingLumisk lumisk;
    RecordingLogout logout;

    // Handed in instead of `inspector` when set (the real one, for tests on real processes).
    const ProcessInspector* realInspector = nullptr;
    // What each process runs, as a lifecycle watcher would keep them; without the kernel's exec
    // events (as the poll) unless a test says they are heard (hearTheKernelsEvents()).
    ProcessRecords processRecords{PersonUids{1000, 60000}, &watchedPersons};

    // From now on the records hear every exec, and every event up to now has been handled.
    void hearTheKernelsEvents() {
        processRecords.execsHeard(true);
        processRecords.eventsHandledThrough(monotonicNowNs());
    }
    // The process `pid` runs `program` from now on, as its exec tells the records (and the layout
    // of its memory, which the exec made anew).
    SharedRun execIn(FakeProcess process) {
        process.execLayout = anotherExecLayout();
        inspector.put(process);
        const auto snapshot = inspector.snapshot(process.processId);
        SharedRun run = processRecords.adopt(ProgramRun{.program = snapshot.value_or(ProcessSnapshot{}),
                                                        .sinceNs = monotonicNowNs(), .fromExec = true});
        processRecords.eventsHandledThrough(monotonicNowNs());
        return run;
    }
    // Handed in instead of `watchedAccounts` when set (the daemon's own live set).
    const WatchedAccountSource* watchedAccountSource = nullptr;
    // Which optional collaborators dependencies() hands in.
    bool withWatchedAccounts = false;
    bool withLumisk = true;
    bool withCandidateStore = true;
    bool withEventTracker = false;

    std::unique_ptr<PolicyCoreHost> host;
    std::unique_ptr<MonitorDiagnostics> diagnostics;
    std::unique_ptr<DeviceLockCoordinator> deviceLock;
    std::unique_ptr<CoreSnapshotStore> snapshots;
    std::unique_ptr<SeenLocalAccountStore> seenAccounts;
    std::unique_ptr<DemoStatusWriter> demoStatus;
    std::shared_ptr<VantorEventOutbox> outbox;
    std::optional<VantorEventTracker> tracker;
    std::unique_ptr<MonitorOrchestrator> orchestrator;
};

}  // namespace norvale::daemon::orchestrator_testing
