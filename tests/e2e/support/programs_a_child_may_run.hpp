#pragma once
// End-to-end support for the tests of where the guard draws its line: the escape tests' fixture,
// with ways to wait until two of the daemon's sweeps have judged programs the test keeps running,
// to hold a process found below a program the test started (a sandboxed app runs two processes
// below the bubblewrap the test starts), to read what a process shows of itself in /proc, and to
// find the daemon's records written since a mark; and the files these tests lay out: root's files,
// the child's, and a package upgrade.

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_escapes.hpp"

namespace norvale::e2e {

// The processes as /proc shows them, in a namespace of their own: another test's support may have
// helpers of the same names.
namespace proc_view {

// A process held by a pidfd from the moment it was found, so that a pid used again by another
// process can never pass for it.
class HeldProcess {
public:
    explicit HeldProcess(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~HeldProcess() {
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    HeldProcess(HeldProcess&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) { other.pidfd_ = -1; }
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    HeldProcess& operator=(HeldProcess&&) = delete;

    pid_t pid() const { return pid_; }
    // Whether it still runs: it was there when found and has not ended since.
    bool running() const {
        if (pidfd_ < 0) return false;
        pollfd ended{pidfd_, POLLIN, 0};
        return ::poll(&ended, 1, 0) == 0;
    }

private:
    pid_t pid_;
    int pidfd_;
};

// What /proc shows of a process: its program link, working folder and command line as the kernel
// gives them (a program replaced on disk reads "<path> (deleted)"), and whether a mapping of its
// memory names `text` (a file's path, with the kernel's mark when it is gone). Empty or false when
// the process has gone.
inline std::string exeLinkOf(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}
inline std::string workingFolderOf(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error).string();
}
inline std::string commandLineOf(pid_t pid) {
    std::string text = procFileText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}
inline bool mapsFile(pid_t pid, const std::string& text) {
    std::istringstream maps(procFileText("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        if (line.ends_with(" " + text)) return true;
    }
    return false;
}

// The parent of every running process, from /proc/<pid>/stat (the field after the state, which
// follows the last ")").
inline std::map<pid_t, pid_t> parentsOfAll() {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = procFileText(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
            parents[static_cast<pid_t>(std::stoi(name))] = static_cast<pid_t>(parent);
        }
    }
    return parents;
}

// A process below `ancestor` whose program link reads `exeLink` exactly; none when there is none.
inline std::optional<pid_t> descendantRunning(pid_t ancestor, const std::string& exeLink) {
    const std::map<pid_t, pid_t> parents = parentsOfAll();
    for (const auto& [pid, parent] : parents) {
        if (exeLinkOf(pid) != exeLink) continue;
        for (pid_t up = parent; up > 1;) {
            if (up == ancestor) return pid;
            const auto next = parents.find(up);
            if (next == parents.end()) break;
            up = next->second;
        }
    }
    return std::nullopt;
}

}  // namespace proc_view

// How a program ended, for a failure's message.
inline std::string described(const std::optional<ProgramEnd>& end) {
    if (!end) return "still runs";
    if (end->signal) return "ended by signal " + std::to_string(*end->signal);
    return "exited with " + std::to_string(end->exitStatus.value_or(-1));
}

// Writes `contents` to `file` as root's, for everyone to read.
inline void writeRoots(const std::filesystem::path& file, const std::string& contents) {
    { std::ofstream(file) << contents; }
    std::filesystem::permissions(file, std::filesystem::perms(0644));
}

// Replaces `file` as a package upgrade does: a new copy of `from` written beside it, renamed over it.
inline void upgrade(const std::filesystem::path& file, const std::filesystem::path& from) {
    const std::filesystem::path next = file.string() + ".new";
    installForEveryone(from, next);
    std::filesystem::rename(next, file);
}

// Copies `from` to `to` as the child's own, for it to run.
inline void giveToChild(const std::filesystem::path& from, const std::filesystem::path& to, uid_t uid, gid_t gid) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    if (::chown(to.c_str(), uid, gid) != 0) ADD_FAILURE() << "cannot give " << to << " to the child";
    std::filesystem::permissions(to, std::filesystem::perms(0755));
}

class ProgramsAChildMayRunTest : public ProgramEscapesTest {
protected:
    // Sweeps a few seconds apart, for the programs that must run past them; and so far apart that
    // none comes within a test, for the programs that must be ended at their start.
    static constexpr int kSweepSeconds = 3;
    static constexpr int kFarApartSweepSeconds = 600;

    // A program that must keep running, and the process that runs it.
    struct Kept {
        std::string what;
        pid_t pid = 0;
    };

    // How many sweeps the daemon has recorded so far.
    std::size_t sweepsSoFar() const {
        std::size_t sweeps = 0;
        for (const Json& decision : daemon->diagnosticLog().payloads("process_decision")) {
            sweeps += decision.value("source", "") == "sweep" ? 1 : 0;
        }
        return sweeps;
    }

    // Waits until two sweeps have judged every program that runs now, in the state it is in now.
    // A sweep records itself once it has handed what it listed to the engine, and judges the
    // programs after that: the first sweep recorded from now on may have listed them before now,
    // the second lists them after, and has judged them once the third is recorded; the third has
    // judged them once the fourth is. A program the guard blocks is asked to close at once, and
    // the tests' programs end at that request: a moment after the fourth record they are gone.
    ::testing::AssertionResult awaitTwoSweepsOverWhatRunsNow() const {
        const std::size_t from = sweepsSoFar();
        if (!eventually([&] { return sweepsSoFar() >= from + 4; }, std::chrono::seconds(4 * kSweepSeconds + 60))) {
            return ::testing::AssertionFailure() << "the daemon stopped sweeping\n" << daemon->console();
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return ::testing::AssertionSuccess();
    }

    // Whether every one of `kept` still runs after two sweeps have judged them all, in the state
    // the test has brought them to, and the daemon has blocked none of them.
    ::testing::AssertionResult keptPastTwoSweeps(const std::vector<Kept>& kept) const {
        if (kept.empty()) return ::testing::AssertionSuccess();  // what never got so far has failed already
        std::vector<proc_view::HeldProcess> held;
        for (const Kept& program : kept) {
            held.emplace_back(program.pid);
            if (!held.back().running()) {
                return ::testing::AssertionFailure() << program.what << " had ended before the sweeps\n" << childRecords();
            }
        }
        if (auto swept = awaitTwoSweepsOverWhatRunsNow(); !swept) return swept;
        std::string failures;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!held[i].running()) failures += kept[i].what + " (" + std::to_string(kept[i].pid) + ") was ended\n";
            if (const std::string blocks = childBlocks(kept[i].pid); !blocks.empty()) {
                failures += kept[i].what + " was blocked:\n" + blocks;
            }
        }
        if (failures.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << failures << "the daemon's blocks of the child's programs:\n" << childBlocks();
    }

    // Where the daemon's records stood at a moment of the test.
    struct RecordMark {
        std::size_t guardBlocks = 0;
        std::size_t decisions = 0;
    };
    RecordMark mark() const {
        const DiagnosticLog log = daemon->diagnosticLog();
        return {log.payloads("child_execution_guard_block").size(), log.payloads("process_decision").size()};
    }

    // The first record of `event` written since `since` (`skip` records of it were there then)
    // that `matches`; none yet when there is none.
    std::optional<Json> recordSince(const std::string& event, std::size_t skip,
                                    const std::function<bool(const Json&)>& matches) const {
        const std::vector<Json> records = daemon->diagnosticLog().payloads(event);
        for (std::size_t i = skip; i < records.size(); ++i) {
            if (matches(records[i])) return records[i];
        }
        return std::nullopt;
    }
    // The guard's block, since `since`, of a process of the child running the program `appName`.
    std::optional<Json> guardBlockSince(const RecordMark& since, const std::string& appName) const {
        return recordSince("child_execution_guard_block", since.guardBlocks,
                           DiagnosticLog::with({{"subject_platform_id", std::to_string(uid())}, {"app_name", appName}}));
    }
    // The engine's decision, since `since`, to block a process of the child running `appName`.
    std::optional<Json> engineBlockSince(const RecordMark& since, const std::string& appName) const {
        const std::string child = std::to_string(uid());
        return recordSince("process_decision", since.decisions, [&](const Json& decision) {
            return decision.value("user_sid", "") == child && decision.value("app_name", "") == appName &&
                   decision.value("decision", "").starts_with("blocked_");
        });
    }

    // The guard's blocks and the enforcer's actions on the child's programs, or on the process
    // `pid` alone, one a line; empty when there are none.
    std::string childBlocks(std::optional<pid_t> pid = std::nullopt) const {
        const DiagnosticLog log = daemon->diagnosticLog();
        const std::string child = std::to_string(uid());
        const auto ofIt = [&](const Json& record) { return !pid || record.value("process_id", pid_t{0}) == *pid; };
        std::string out;
        for (const Json& block : log.payloads("child_execution_guard_block")) {
            if (block.value("subject_platform_id", "") == child && ofIt(block)) {
                out += "child_execution_guard_block " + block.dump() + "\n";
            }
        }
        for (const Json& action : log.payloads("block_action")) {
            if (action.value("user_sid", "") == child && ofIt(action)) out += "block_action " + action.dump() + "\n";
        }
        return out;
    }
    // Everything the daemon decided about the child's programs, for a failure's message.
    std::string childRecords() const {
        const std::string child = std::to_string(uid());
        std::string out;
        for (const Json& decision : daemon->diagnosticLog().payloads("process_decision")) {
            if (decision.value("user_sid", "") == child) out += "process_decision " + decision.dump() + "\n";
        }
        return out + childBlocks();
    }
};

}  // namespace norvale::e2e
