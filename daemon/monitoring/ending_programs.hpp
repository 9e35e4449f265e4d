#pragma once
// The programs of a child that the daemon is ending, or ended less than a grace ago, by the child
// and the program's verified path. A process of one of them that started after its ending began
// (a copy that slipped away from the tree, a relaunch) and that the daemon is to end too is ended
// at once, without a grace of its own: a program that answers every polite signal with a new copy
// of itself would otherwise live on, one grace after another. Processes of the program that ran
// already (an app's other processes, ended together) keep their grace.
//
// Not safe for concurrent use: EndingsUnderWay keeps it under its lock.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class EndingPrograms {
public:
    explicit EndingPrograms(std::chrono::duration<double> grace) : grace_(grace) {}

    // Whether a process of the child's program at `program`, started at `processStarted`, is to be
    // ended at once at `now`: it started after an ending of that program began, which is under way
    // or over since less than a grace.
    bool endsAtOnce(const std::string& subject, const std::string& program,
                    const std::optional<platform::WallTime>& processStarted, platform::WallTime now) const;
    // An ending of it began; each must be followed by ended().
    void began(const std::string& subject, const std::string& program, platform::WallTime now);
    void ended(const std::string& subject, const std::string& program, platform::WallTime now);

private:
    struct Ending {
        int running = 0;
        platform::WallTime began{};       // when the endings under way began (the first of them)
        platform::WallTime lastEnded{};
    };
    static std::string keyOf(const std::string& subject, const std::string& program) { return subject + "|" + program; }
    bool isOver(const Ending& ending, platform::WallTime now) const {
        return ending.running == 0 && !(now - ending.lastEnded < grace_);
    }

    std::chrono::duration<double> grace_;
    std::map<std::string, Ending> endings_;
};

}  // namespace norvale::daemon
