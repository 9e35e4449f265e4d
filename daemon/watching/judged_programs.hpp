#pragma once
// The programs the child execution guard has judged, one per process (its pid and start time):
// what a process runs and the script an interpreter runs are judged once, when its program starts,
// and that verdict holds for the life of the program. A program replaced on disk while it runs, a
// script that changes its folder or its title, keep the verdict their start was given; later looks
// judge only what can change after the start: the code the process maps and its loader variables.
// A process that runs another program (an exec) is judged again, by a start of its own.
//
// Not safe for concurrent use: the orchestrator keeps it under its lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/file_identity.hpp"

namespace norvale::daemon {

struct JudgedProgram {
    std::optional<contracts::Timestamp> createdAt{};  // the process's start, to know it again
    // Since when it runs the judged program, in nanoseconds of CLOCK_MONOTONIC (ExecLedger); 0 when
    // unknown.
    std::uint64_t sinceNs = 0;
    std::string subject{};
    std::string appName{};
    std::optional<std::string> executablePath{};
    bool verified = false;
    std::optional<platform::FileIdentity> file{};  // the file the judged program ran from

    bool operator==(const JudgedProgram&) const = default;
};

class JudgedPrograms {
public:
    // The process `pid` was judged running `program` (replacing what was known of that pid).
    void judged(std::int64_t pid, JudgedProgram program);
    // The program judged for `pid`, when the process started at `createdAt` is the one judged; none
    // for a process never judged, or a newer process under the same pid.
    const JudgedProgram* find(std::int64_t pid, const std::optional<contracts::Timestamp>& createdAt) const;
    // The program last judged for `pid`, whichever process it was.
    const JudgedProgram* lastOf(std::int64_t pid) const;
    void forget(std::int64_t pid);
    // Forgets the processes judged since before `listedNs` (CLOCK_MONOTONIC nanoseconds) that a
    // listing taken then no longer held (`running`): they have ended.
    void forgetEnded(const std::set<std::int64_t>& running, std::uint64_t listedNs);
    std::size_t size() const { return programs_.size(); }

private:
    std::map<std::int64_t, JudgedProgram> programs_;
};

}  // namespace norvale::daemon
