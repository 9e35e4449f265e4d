#include "watching/judged_programs.hpp"


namespace norvale::daemon {

void JudgedPrograms::judged(std::int64_t pid, JudgedProgram program) { programs_[pid] = std::move(program); }

const JudgedProgram* JudgedPrograms::find(std::int64_t pid, const std::optional<contracts::Timestamp>& createdAt) const {
    const JudgedProgram* program = lastOf(pid);
    // Without a start time on either side the pid alone cannot tell two processes apart.
    if (program == nullptr || !createdAt || program->createdAt != createdAt) return nullptr;
    return program;
}

const JudgedProgram* JudgedPrograms::lastOf(std::int64_t pid) const {
    const auto found = programs_.find(pid);
    return found == programs_.end() ? nullptr : &found->second;
}

void JudgedPrograms::forget(std::int64_t pid) { programs_.erase(pid); }

void JudgedPrograms::forgetEnded(const std::set<std::int64_t>& running, std::uint64_t listedNs) {
    // A program judged after the listing began may not be in it yet.
    std::erase_if(programs_, [&](const auto& entry) {
        return !running.contains(entry.first) && entry.second.sinceNs < listedNs;
    });
}

}  // namespace norvale::daemon
