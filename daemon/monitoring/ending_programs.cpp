#include "monitoring/ending_programs.hpp"

namespace norvale::daemon {

bool EndingPrograms::endsAtOnce(const std::string& subject, const std::string& program,
                                const std::optional<platform::WallTime>& processStarted,
                                platform::WallTime now) const {
    const auto found = endings_.find(keyOf(subject, program));
    if (found == endings_.end() || isOver(found->second, now) || !processStarted) return false;
    return *processStarted > found->second.began;
}

void EndingPrograms::began(const std::string& subject, const std::string& program, platform::WallTime now) {
    // Endings long over are forgotten here, so the map holds what a grace's worth of endings left.
    std::erase_if(endings_, [&](const auto& entry) { return isOver(entry.second, now); });
    Ending& ending = endings_[keyOf(subject, program)];
    if (ending.running++ == 0 && (ending.lastEnded == platform::WallTime{} || !(now - ending.lastEnded < grace_))) {
        ending.began = now;
    }
}

void EndingPrograms::ended(const std::string& subject, const std::string& program, platform::WallTime now) {
    const auto found = endings_.find(keyOf(subject, program));
    if (found == endings_.end()) return;
    if (found->second.running > 0) --found->second.running;
    found->second.lastEnded = now;
}

}  // namespace norvale::daemon
