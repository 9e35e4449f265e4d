#pragma once
// End-to-end support for the tests of what a child's family runs beside the child's own programs:
// the fixture of the tests of where the guard draws its line, which waits for the family's
// programs to come to run as they do and holds their processes from then on for the rest of the
// test (so that the very same processes are checked on both sides of a restart of the daemon);
// the check that all of them still run and none was blocked, which names each one that was not
// and the records that say by what; the restart itself; a program of root's placed straight in a
// folder of the system's; and the processes of an account picked by what /proc shows of them.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account_processes.hpp"
#include "child_reachable.hpp"
#include "eventually.hpp"
#include "program_run.hpp"
#include "programs_a_child_may_run.hpp"

namespace norvale::e2e {

// A copy of the program `from` placed in `folder` (a folder of the system's, root's) under a
// generated name, for everyone to run; removed when the owner goes, even when the test fails.
class PlacedProgram {
public:
    PlacedProgram(const std::filesystem::path& folder, const std::filesystem::path& from)
        : path_(folder / generatedName("nve2e-")) {
        installForEveryone(from, path_);
    }
    ~PlacedProgram() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    PlacedProgram(const PlacedProgram&) = delete;
    PlacedProgram& operator=(const PlacedProgram&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The processes of `uid` (zombies left out) that `matches`, given their pid.
inline std::vector<pid_t> processesOfThat(uid_t uid, const std::function<bool(pid_t)>& matches) {
    std::vector<pid_t> found;
    for (const pid_t pid : processesOf(uid)) {
        if (matches(pid)) found.push_back(pid);
    }
    return found;
}

// A process that runs a program of the family's, and what it is of that program: "" for the one
// the test started, else ": " and what it is (": its worker").
struct FamilyPart {
    std::string what;
    pid_t pid = 0;
};

// A program of the family's as the test started it, and how to tell that it has come to run as it
// does.
struct FamilyProgram {
    std::string what;
    std::optional<pid_t> started;
    // The processes that run it once it has come to the state the sweeps must pass over, given the
    // started one; empty until then.
    std::function<std::vector<FamilyPart>(pid_t)> settled;
    bool startedLeaves = false;  // the started process leaves by design (a daemon's first)
};

// `parts` once `ready`, else none.
inline std::vector<FamilyPart> settledWhen(bool ready, std::vector<FamilyPart> parts) {
    return ready ? parts : std::vector<FamilyPart>{};
}

class FamilyProgramsTest : public ProgramsAChildMayRunTest {
protected:
    // Waits at most `limit` for every one of `family` to settle, and keeps the processes that run
    // each from then on. One that could not be started, whose started process ended first (unless
    // it leaves by design), or that has not settled by then, fails, with what the daemon recorded
    // of its started process and all the blocks of the child's programs so far.
    void keepOnceSettled(const std::vector<FamilyProgram>& family, std::chrono::milliseconds limit) {
        std::vector<bool> done(family.size(), false);
        for (std::size_t i = 0; i < family.size(); ++i) {
            if (family[i].started) {
                startedAs_[*family[i].started] = family[i].what;
                continue;
            }
            ADD_FAILURE() << family[i].what << " could not be started";
            done[i] = true;
        }
        eventually(
            [&] {
                bool all = true;
                for (std::size_t i = 0; i < family.size(); ++i) {
                    if (done[i]) continue;
                    const FamilyProgram& program = family[i];
                    const pid_t started = *program.started;
                    if (const auto parts = program.settled(started); !parts.empty()) {
                        for (const FamilyPart& part : parts) keep(program.what + part.what, part.pid);
                        done[i] = true;
                    } else if (const auto end = program.startedLeaves ? std::nullopt
                                                                      : programs.awaitEnd(started, std::chrono::milliseconds(0))) {
                        ADD_FAILURE() << program.what << " was ended before it came to run as it does (it "
                                      << described(end) << "):\n" << recordsOf(started)
                                      << "the blocks of the child's programs so far:\n" << childBlocks();
                        done[i] = true;
                    } else {
                        all = false;
                    }
                }
                return all;
            },
            limit);
        for (std::size_t i = 0; i < family.size(); ++i) {
            if (done[i]) continue;
            const pid_t started = *family[i].started;
            ADD_FAILURE() << family[i].what << " never came to run as it does; the started process "
                          << described(programs.awaitEnd(started, std::chrono::milliseconds(0))) << " as \""
                          << proc_view::exeLinkOf(started) << "\" in \"" << proc_view::workingFolderOf(started) << "\"\n"
                          << recordsOf(started) << "the blocks of the child's programs so far:\n" << childBlocks();
        }
    }

    // Whether the daemon has recorded its decision on the start of the process `pid`.
    bool startJudged(pid_t pid) const {
        for (const Json& decision : daemon->diagnosticLog().payloads("process_decision")) {
            if (decision.value("process_id", pid_t{0}) == pid && decision.value("source", "") == "process_start") return true;
        }
        return false;
    }

    // Holds the process `pid`, which runs `what`, from now to the end of the test.
    void keep(const std::string& what, pid_t pid) {
        kept_.push_back({what, proc_view::HeldProcess(pid), proc_view::exeLinkOf(pid)});
    }
    // Notes that the process `pid` runs a program of the child's own that the guard ends: its
    // records are expected.
    void expectEnded(pid_t pid) { childsOwn_.insert(pid); }

    // Whether every kept process still runs and the daemon has no record of blocking anything of
    // the child's but the child's own programs. What an earlier call did not report is reported:
    // each kept process ended or blocked, with how it ended when the test started it, the records
    // that name it, and when none does and it did not exit by itself, the records of copies ended
    // for the child's own programs of its name (the enforcer may have taken it for one of them);
    // then every record of a block of another process of the child's; and once, all the blocks of
    // the child's programs.
    ::testing::AssertionResult familyRunsUnblocked() {
        std::string failures;
        for (const KeptProcess& process : kept_) {
            const pid_t pid = process.process.pid();
            const std::string records = childBlocks(pid);
            const bool ended = !process.process.running();
            if ((!ended && records.empty()) || reportedProcesses_.contains(pid)) continue;
            reportedProcesses_.insert(pid);
            failures += process.what + " (pid " + std::to_string(pid) + ", " + process.program + ") ";
            if (!ended) {
                failures += "was blocked:\n" + records;
                continue;
            }
            failures += "was ended";
            const auto end = programs.awaitEnd(pid, std::chrono::milliseconds(0));
            if (end) failures += " (it " + described(end) + ")";
            if (!records.empty()) {
                failures += "; the records that name it:\n" + records;
                continue;
            }
            // One that exited by itself did so on something else's end, which is named elsewhere.
            const std::string copies = end && end->exitStatus
                                           ? std::string()
                                           : copiesEndedOf(std::filesystem::path(process.program).filename().string());
            failures += copies.empty() ? "; no record names it\n"
                                       : "; no record names it, but copies of its name were ended:\n" + copies;
        }
        const std::string child = std::to_string(uid());
        const DiagnosticLog log = daemon->diagnosticLog();
        // Records of other processes of the child's; copies ended are the records of the program
        // whose copies they were (they name none of them).
        const auto ofAnother = [&](const Json& record, const char* childField) {
            const pid_t pid = record.value("process_id", pid_t{0});
            return record.value(childField, "") == child && pid != 0 && !childsOwn_.contains(pid) && !holds(pid) &&
                   reportedRecords_.insert(record.dump()).second;
        };
        for (const Json& block : log.payloads("child_execution_guard_block")) {
            if (ofAnother(block, "subject_platform_id")) {
                failures += "another process was blocked: " + block.dump() + startedOne(block) + "\n";
            }
        }
        for (const Json& action : log.payloads("block_action")) {
            if (ofAnother(action, "user_sid")) {
                failures += "another process was ended: " + action.dump() + startedOne(action) + "\n";
            }
        }
        if (failures.empty()) return ::testing::AssertionSuccess();
        if (!allBlocksShown_) {
            failures += "all the daemon's blocks of the child's programs:\n" + childBlocks();
            allBlocksShown_ = true;
        }
        return ::testing::AssertionFailure() << failures;
    }

    // Stops the daemon as its supervisor stops it (SIGTERM), starts a new one on the same data
    // root and waits for the new one's first sweep.
    ::testing::AssertionResult restartDaemon() {
        const std::size_t sweeps = sweepsSoFar();
        if (const auto status = daemon->stop(); status != 0) {
            return ::testing::AssertionFailure()
                   << "the daemon did not stop as it should on SIGTERM: "
                   << (status ? "it exited with " + std::to_string(*status) : std::string("a signal ended it, or it hung"))
                   << "\n" << daemon->console();
        }
        if (auto launched = daemon->launch(); !launched) {
            return ::testing::AssertionFailure() << "the daemon did not start again: " << launched.error();
        }
        if (!eventually([&] { return sweepsSoFar() > sweeps; }, std::chrono::seconds(60))) {
            return ::testing::AssertionFailure() << "the new daemon never swept\n" << daemon->console();
        }
        return ::testing::AssertionSuccess();
    }

private:
    struct KeptProcess {
        std::string what;
        proc_view::HeldProcess process;
        std::string program;  // its exe link when it was first held
    };

    bool holds(pid_t pid) const {
        for (const KeptProcess& process : kept_) {
            if (process.process.pid() == pid) return true;
        }
        return false;
    }

    // " (<what>)" when `record` names the started process of a program of the family's, for a
    // failure's message; else empty.
    std::string startedOne(const Json& record) const {
        const auto found = startedAs_.find(record.value("process_id", pid_t{0}));
        return found == startedAs_.end() ? std::string() : " (" + found->second + ")";
    }

    // The enforcer's records of copies it ended of the child's program named `appName`, one a line.
    std::string copiesEndedOf(const std::string& appName) const {
        std::string out;
        for (const Json& action : daemon->diagnosticLog().payloads("block_action")) {
            if (action.value("user_sid", "") == std::to_string(uid()) && action.value("action", "") == "copies_ended" &&
                action.value("app_name", "") == appName && action.value("reaped_descendants", 0) > 0) {
                out += "block_action " + action.dump() + "\n";
            }
        }
        return out;
    }

    std::vector<KeptProcess> kept_;
    std::set<pid_t> childsOwn_;
    // What familyRunsUnblocked() has reported already.
    std::set<pid_t> reportedProcesses_;
    std::set<std::string> reportedRecords_;
    std::map<pid_t, std::string> startedAs_;  // the family's programs by the pid they were started as
    bool allBlocksShown_ = false;
};

}  // namespace norvale::e2e
