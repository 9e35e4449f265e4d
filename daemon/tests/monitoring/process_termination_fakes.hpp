#pragma once
// Test support for the process enforcer: a process tree, a signaller, a sleeper and cells that the
// test controls, and the "block_action" payloads the enforcer wrote to a diagnostic log of its own.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "../support/system_files.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "watching/process_tree_reader.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/process_containment.hpp"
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

    // How many times the children of a process were read.
    int childrenReads(std::int32_t pid) const {
        std::lock_guard lock(mutex_);
        const auto found = childrenReads_.find(pid);
        return found == childrenReads_.end() ? 0 : found->second;
    }
    // Runs after each reading of a process's children, with its id: what the process does next.
    std::function<void(std::int32_t)> afterChildrenRead = [](std::int32_t) {};

    std::vector<std::int32_t> children(std::int32_t pid) const override {
        std::vector<std::int32_t> found;
        {
            std::lock_guard lock(mutex_);
            ++childrenReads_[pid];
            if (const auto it = children_.find(pid); it != children_.end()) found = it->second;
        }
        afterChildrenRead(pid);
        return found;
    }
    std::optional<ProcessIdentity> identity(std::int32_t pid) const override {
        std::lock_guard lock(mutex_);
        ++identityReads_;
        const auto found = identities_.find(pid);
        if (found == identities_.end()) return std::nullopt;
        return found->second;
    }
    // The next `times` readings of `pid` (readIdentity) fail with `error`, as they do when the
    // daemon is short of descriptors, memory or tasks.
    void failReads(std::int32_t pid, std::errc error, int times = 1) {
        std::lock_guard lock(mutex_);
        readErrors_[pid] = {std::make_error_code(error), times};
    }
    std::expected<std::optional<ProcessIdentity>, std::error_code> readIdentity(std::int32_t pid) const override {
        {
            std::lock_guard lock(mutex_);
            if (const auto found = readErrors_.find(pid); found != readErrors_.end() && found->second.second > 0) {
                --found->second.second;
                return std::unexpected(found->second.first);
            }
        }
        return identity(pid);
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
    mutable std::map<std::int32_t, int> childrenReads_;
    mutable std::map<std::int32_t, std::pair<std::error_code, int>> readErrors_;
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

// Cells over a FakeProcessTree. A process is in a cell while it is the process that was moved in
// (or forked inside, as the test says), whatever its owner has become; the cell's kill ends every
// one of them in the tree. What is
// done to the cells is written, in order, to a journal the test may add its own lines to.
class FakeContainment final : public platform::ProcessContainment {
public:
    explicit FakeContainment(FakeProcessTree& tree) : tree_(tree) {}

    // Moves of `pid` (of every process when 0) are refused from now on.
    void refuseMoves(std::int32_t pid = 0) {
        std::lock_guard lock(mutex_);
        refused_.insert(pid);
    }
    void refuseCells() {
        std::lock_guard lock(mutex_);
        noCells_ = true;
    }
    void failKill() {
        std::lock_guard lock(mutex_);
        failKill_ = true;
    }
    // A freeze is asked and never done (a process stuck in the kernel): no cell says it is frozen.
    void freezeUnconfirmed() {
        std::lock_guard lock(mutex_);
        freezeUnconfirmed_ = true;
    }
    // `pid` has a thread stuck in the kernel (waiting on a file system that never answers): a cell
    // holding it never says it is frozen.
    void stuckInKernel(std::int32_t pid) {
        std::lock_guard lock(mutex_);
        stuck_.insert(pid);
    }
    // Runs as a cell is killed whole, before its processes end.
    std::function<void()> onKill;
    // How many times the cells' state was read.
    int stateReads() const {
        std::lock_guard lock(mutex_);
        return stateReads_;
    }
    // `parent`, in a cell, forks `child` of `uid`; the kernel names another parent (1) for it.
    void forkInside(std::int32_t parent, std::int32_t child, std::uint32_t uid) {
        tree_.add(child, uid, 7000 + static_cast<std::uint64_t>(child), 1);
        std::lock_guard lock(mutex_);
        for (Cell* cell : cells_) {
            if (cell->members_.contains(parent)) cell->members_[child] = *tree_.identity(child);
        }
    }
    void note(std::string line) {
        std::lock_guard lock(mutex_);
        journal_.push_back(std::move(line));
    }
    std::vector<std::string> journal() const {
        std::lock_guard lock(mutex_);
        return journal_;
    }
    int cellsLeft() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(cells_.size());
    }
    // The subjects the cells were made for, in order.
    std::vector<std::uint32_t> subjects() const {
        std::lock_guard lock(mutex_);
        return subjects_;
    }
    // A cell that a run which has gone left behind, for `subjectUid` (none: its name does not say),
    // holding `pids` as they are in the tree now.
    void leaveOver(std::string name, std::optional<std::uint32_t> subjectUid, const std::vector<std::int32_t>& pids) {
        auto cell = std::make_unique<Cell>(*this);
        for (const std::int32_t pid : pids) cell->members_[pid] = *tree_.identity(pid);
        std::lock_guard lock(mutex_);
        cells_.insert(cell.get());
        leftOvers_.push_back(platform::LeftOverCell{std::move(name), subjectUid, std::move(cell)});
    }

    std::expected<std::unique_ptr<platform::ContainmentCell>, platform::ContainmentError> newCell(
        std::uint32_t subjectUid) override {
        std::lock_guard lock(mutex_);
        if (noCells_) return std::unexpected(platform::ContainmentError{"cell_failed", "no cells here"});
        journal_.push_back("new cell");
        subjects_.push_back(subjectUid);
        auto cell = std::make_unique<Cell>(*this);
        cells_.insert(cell.get());
        return cell;
    }
    std::vector<platform::LeftOverCell> takeLeftOvers() override {
        std::lock_guard lock(mutex_);
        return std::exchange(leftOvers_, {});
    }

private:
    class Cell final : public platform::ContainmentCell {
    public:
        explicit Cell(FakeContainment& owner) : owner_(owner) {}
        ~Cell() override {
            std::lock_guard lock(owner_.mutex_);
            owner_.journal_.push_back("remove cell");
            owner_.cells_.erase(this);
        }
        std::expected<void, platform::ContainmentError> add(const platform::ProcessHandle& process) override {
            const auto identity = owner_.tree_.identity(process.processId);
            std::lock_guard lock(owner_.mutex_);
            if (owner_.refused_.contains(0) || owner_.refused_.contains(process.processId)) {
                return std::unexpected(platform::ContainmentError{"move_refused", "not in this container"});
            }
            if (!identity) return std::unexpected(platform::ContainmentError{"process_gone", "gone"});
            owner_.journal_.push_back("add " + std::to_string(process.processId));
            members_[process.processId] = *identity;
            return {};
        }
        std::expected<void, platform::ContainmentError> freeze() override {
            std::lock_guard lock(owner_.mutex_);
            owner_.journal_.push_back("freeze");
            frozen_ = true;
            return {};
        }
        std::expected<void, platform::ContainmentError> thaw() override {
            {
                std::lock_guard lock(owner_.mutex_);
                frozen_ = false;
            }
            owner_.note("thaw");
            return {};
        }
        std::expected<platform::CellState, platform::ContainmentError> state() const override {
            const auto live = *members();
            std::lock_guard lock(owner_.mutex_);
            ++owner_.stateReads_;
            const bool stuck = std::ranges::any_of(live, [&](std::int32_t pid) { return owner_.stuck_.contains(pid); });
            return platform::CellState{.populated = !live.empty(),
                                       .frozen = frozen_ && !owner_.freezeUnconfirmed_ && !stuck};
        }
        std::expected<std::vector<std::int32_t>, platform::ContainmentError> members() const override {
            std::vector<std::int32_t> live;
            std::map<std::int32_t, ProcessIdentity> members;
            {
                std::lock_guard lock(owner_.mutex_);
                members = members_;
            }
            // Its start tells a process from one that took its id; its owner may change (a
            // set-user-id program it runs).
            for (const auto& [pid, identity] : members) {
                const auto now = owner_.tree_.identity(pid);
                if (now && now->startMicros == identity.startMicros) live.push_back(pid);
            }
            return live;
        }
        std::expected<void, platform::ContainmentError> release(const platform::ProcessHandle& process) override {
            std::lock_guard lock(owner_.mutex_);
            owner_.journal_.push_back("release " + std::to_string(process.processId));
            members_.erase(process.processId);
            return {};
        }
        std::expected<void, platform::ContainmentError> killAll() override {
            if (owner_.onKill) owner_.onKill();
            const auto live = members();
            {
                std::lock_guard lock(owner_.mutex_);
                if (owner_.failKill_) return std::unexpected(platform::ContainmentError{"kill_failed", "no cgroup.kill"});
                owner_.journal_.push_back("kill cell");
            }
            for (const std::int32_t pid : *live) owner_.tree_.end(pid);
            return {};
        }
        std::expected<bool, platform::ContainmentError> boundTasks(std::uint32_t margin) override {
            owner_.note("bound +" + std::to_string(margin));
            return true;
        }

    private:
        friend class FakeContainment;
        FakeContainment& owner_;
        // Guarded by the owner's mutex.
        std::map<std::int32_t, ProcessIdentity> members_;
        bool frozen_ = false;
    };

    FakeProcessTree& tree_;
    mutable std::mutex mutex_;
    std::set<Cell*> cells_;
    std::set<std::int32_t> refused_;
    std::set<std::int32_t> stuck_;
    std::vector<std::uint32_t> subjects_;
    bool noCells_ = false;
    bool failKill_ = false;
    bool freezeUnconfirmed_ = false;
    mutable int stateReads_ = 0;
    std::vector<std::string> journal_;
    std::vector<platform::LeftOverCell> leftOvers_;  // last: its cells write to the journal when they go
};

// A sleep that returns at once after running what the test says happens meanwhile.
class ScriptedSleeper final : public platform::Sleeper {
public:
    std::function<void()> during = [] {};
    // Sleeps shorter than this (an ending's looks at a real cell, say) go by without `during`.
    double scriptedFrom = 0;

    bool sleepFor(std::chrono::duration<double> duration, std::stop_token) override {
        sleeps.push_back(duration.count());
        if (duration.count() >= scriptedFrom) during();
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
