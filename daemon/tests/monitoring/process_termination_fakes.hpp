#pragma once
// Test support for the process enforcer: a process tree, a signaller and a sleeper that the test
// controls, and the "block_action" payloads the enforcer wrote to a diagnostic log of its own.

#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "../support/system_files.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "watching/process_tree_reader.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon::testing {

// Processes the test adds, with the identity each shows, the file each runs and the children each has.
class FakeProcessTree final : public ProcessTreeReader {
public:
    void add(std::int32_t pid, std::uint32_t uid, std::uint64_t start = 1000, std::int32_t parent = 0) {
        std::lock_guard lock(mutex_);
        identities_[pid] = ProcessIdentity{uid, start};
        if (parent != 0) children_[parent].push_back(pid);
    }
    // The process runs `file` from now on (none by default: unreadable).
    void setFile(std::int32_t pid, platform::FileIdentity file) {
        std::lock_guard lock(mutex_);
        files_[pid] = file;
    }
    // How many times a process was read: its identity (or owner), or its file.
    int identityReads() const {
        std::lock_guard lock(mutex_);
        return identityReads_;
    }
    int fileReads() const {
        std::lock_guard lock(mutex_);
        return fileReads_;
    }
    // Another process takes the id: the same place in the tree, another identity.
    void replace(std::int32_t pid, ProcessIdentity identity) {
        std::lock_guard lock(mutex_);
        identities_[pid] = identity;
    }
    // The process ends; it stays listed as a child until its parent collects it.
    void end(std::int32_t pid) {
        std::lock_guard lock(mutex_);
        identities_.erase(pid);
    }
    void addChildId(std::int32_t parent, std::int32_t child) {
        std::lock_guard lock(mutex_);
        children_[parent].push_back(child);
    }

    std::vector<std::int32_t> children(std::int32_t pid) const override {
        std::lock_guard lock(mutex_);
        const auto found = children_.find(pid);
        return found == children_.end() ? std::vector<std::int32_t>{} : found->second;
    }
    std::optional<ProcessIdentity> identity(std::int32_t pid) const override {
        std::lock_guard lock(mutex_);
        ++identityReads_;
        const auto found = identities_.find(pid);
        if (found == identities_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::int32_t> processIds() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::int32_t> ids;
        for (const auto& [pid, identity] : identities_) ids.push_back(pid);
        return ids;
    }
    std::optional<platform::FileIdentity> executableFile(std::int32_t pid) const override {
        std::lock_guard lock(mutex_);
        ++fileReads_;
        if (!identities_.contains(pid)) return std::nullopt;
        const auto found = files_.find(pid);
        if (found == files_.end()) return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::int32_t, ProcessIdentity> identities_;
    std::map<std::int32_t, platform::FileIdentity> files_;
    mutable int identityReads_ = 0;
    mutable int fileReads_ = 0;
    std::map<std::int32_t, std::vector<std::int32_t>> children_;
};

// Records every hold and signal; holds and signals fail where the test says so.
class FakeSignaller final : public platform::ProcessSignaller {
public:
    struct Sent {
        std::int32_t pid;
        int signal;
        bool operator==(const Sent&) const = default;
    };

    void failHold(std::int32_t pid, std::errc error) { holdErrors_[pid] = std::make_error_code(error); }
    void failSignal(std::int32_t pid, std::errc error) { signalErrors_[pid] = std::make_error_code(error); }

    std::expected<platform::ProcessHandle, std::error_code> hold(std::int32_t pid) override {
        if (onHold) onHold(pid);
        std::lock_guard lock(mutex_);
        held_.push_back(pid);
        if (const auto found = holdErrors_.find(pid); found != holdErrors_.end()) {
            const auto error = found->second;
            holdErrors_.erase(found);  // a later hold succeeds
            return std::unexpected(error);
        }
        return platform::ProcessHandle{pid, {}};
    }
    std::error_code signal(const platform::ProcessHandle& process, int signalNumber) override {
        std::error_code error;
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({process.processId, signalNumber});
            const auto found = signalErrors_.find(process.processId);
            if (found != signalErrors_.end()) error = found->second;
        }
        if (!error && onSignal) onSignal(process.processId, signalNumber);
        return error;
    }

    // What a signal delivered does besides being recorded (the process forks as it dies, say).
    std::function<void(std::int32_t pid, int signalNumber)> onSignal;
    // What happens just as a process is held (its id passes to another process, say).
    std::function<void(std::int32_t pid)> onHold;

    // Forgets what was held and sent so far.
    void forget() {
        std::lock_guard lock(mutex_);
        sent_.clear();
        held_.clear();
    }

    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The ids that received `signalNumber`, in order.
    std::vector<std::int32_t> receivers(int signalNumber) const {
        std::lock_guard lock(mutex_);
        std::vector<std::int32_t> ids;
        for (const auto& sent : sent_) {
            if (sent.signal == signalNumber) ids.push_back(sent.pid);
        }
        return ids;
    }
    std::vector<std::int32_t> held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::int32_t, std::error_code> holdErrors_;
    std::map<std::int32_t, std::error_code> signalErrors_;
    std::vector<Sent> sent_;
    std::vector<std::int32_t> held_;
};

// A sleep that returns at once after running what the test says happens meanwhile.
class ScriptedSleeper final : public platform::Sleeper {
public:
    std::function<void()> during = [] {};

    bool sleepFor(std::chrono::duration<double> duration, std::stop_token) override {
        sleeps.push_back(duration.count());
        during();
        return true;
    }

    std::vector<double> sleeps;
};

// A diagnostic log in a folder of its own, and the "block_action" payloads written to it.
class BlockActionLog {
public:
    BlockActionLog()
        : writer_({.enabled = true, .filePath = folder_ / "logs" / "monitor.jsonl"}, clock_, ::norvale::daemon::testing::systemFiles(),
                  [](std::string_view) {}) {}

    MonitorDiagnostics& writer() { return writer_; }

    std::vector<contracts::coding::Json> payloads() const {
        std::vector<contracts::coding::Json> found;
        std::error_code missing;
        if (!std::filesystem::exists(folder_ / "logs" / "monitor.jsonl", missing)) return found;
        std::istringstream lines(folder_.read(folder_ / "logs" / "monitor.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            const auto record = contracts::coding::Json::parse(line);
            if (record.at("event") == DiagnosticEvent::blockAction) found.push_back(record.at("payload"));
        }
        return found;
    }

    std::vector<std::string> actions() const {
        std::vector<std::string> names;
        for (const auto& payload : payloads()) names.push_back(payload.at("action").get<std::string>());
        return names;
    }

private:
    TemporaryDirectory folder_;
    platform::testing::FakeWallClock clock_;
    MonitorDiagnostics writer_;
};

}  // namespace norvale::daemon::testing
