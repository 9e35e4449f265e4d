#include "monitoring/cell_end.hpp"

#include <algorithm>
#include <csignal>
#include <utility>

namespace norvale::daemon {

CellEnd::CellEnd(platform::ContainmentCell& cell, std::string named, Judge judge, std::function<void()> beforeKill,
                 Dependencies dependencies)
    : cell_(cell), named_(std::move(named)), judge_(std::move(judge)), beforeKill_(std::move(beforeKill)),
      tree_(dependencies.tree), signaller_(dependencies.signaller), logger_(dependencies.logger) {}

std::optional<std::chrono::duration<double>> CellEnd::step() {
    switch (phase_) {
        case Phase::begin:
            if (const auto asked = cell_.freeze(); !asked) {
                logger_.error(named_ + " cannot freeze: " + asked.error().message);
                return judgeAndKill();
            }
            phase_ = Phase::freezing;
            return freezing();
        case Phase::freezing: return freezing();
        case Phase::emptying: return emptying();
        case Phase::rejudging: return rejudging();
        case Phase::over: break;
    }
    return std::nullopt;
}

CellEnd::Wait CellEnd::freezing() {
    const auto state = cell_.state();
    if (!state) {
        logger_.error(named_ + " cannot freeze: " + state.error().message);
        return judgeAndKill();
    }
    if (state->frozen) return judgeAndKill();
    if (const auto wait = patience_.nextWait()) return wait;
    logger_.error(named_ + " is not frozen a while after it was asked to");
    return judgeAndKill();
}

CellEnd::Wait CellEnd::judgeAndKill() {
    const auto members = cell_.members();
    if (!members) {
        outcome_.unlisted = members.error();
        return over();
    }
    struct ToEnd {
        std::int32_t pid;
        ProcessIdentity identity;
        HeldProcess handle;
    };
    std::vector<ToEnd> toEnd;
    bool apartSeen = false;
    bool othersLeft = false;  // a process not to be killed with the cell that could not leave it
    for (const std::int32_t pid : *members) {
        // Held first: a reading and a move then reach the held process or nothing.
        HeldProcess handle = signaller_.hold(pid);
        if (!handle && platform::isNoSuchProcess(handle.error())) continue;
        const auto read = tree_.readIdentity(pid);
        if (!read) {
            logger_.error("process " + std::to_string(pid) + " in " + named_ + " cannot be read (" +
                          read.error().message() + "): let go of, and judged again in a moment");
            const bool released = letGo(pid, handle);
            othersLeft = othersLeft || !released;
            unread_.push_back(Unread{pid, std::move(handle), released});
            continue;
        }
        if (!*read) continue;  // it has gone
        switch (judge_(pid, **read)) {
            case Verdict::end: toEnd.push_back(ToEnd{pid, **read, std::move(handle)}); break;
            case Verdict::apart: apartSeen = true; break;
            case Verdict::letGo:
                if (letGo(pid, handle)) {
                    ++outcome_.letGo;
                } else {
                    othersLeft = true;
                }
                break;
        }
    }

    if (beforeKill_) beforeKill_();
    bool wholeCell = !othersLeft && (apartSeen || !toEnd.empty());
    if (wholeCell) {
        if (const auto killed = cell_.killAll(); !killed) {
            logger_.error(named_ + " cannot be killed whole (" + killed.error().message + "): one by one instead");
            wholeCell = false;
        }
    }
    for (auto& [pid, identity, handle] : toEnd) {
        const std::error_code error =
            wholeCell ? std::error_code{} : (handle ? signaller_.signal(*handle, SIGKILL) : handle.error());
        outcome_.kills.push_back(Kill{pid, identity, error});
    }
    if (!wholeCell) return rejudging();
    phase_ = Phase::emptying;
    patience_ = Patience(patience);
    return emptying();
}

CellEnd::Wait CellEnd::emptying() {
    const auto state = cell_.state();
    if (state && !state->populated) return rejudging();
    if (state) {
        if (const auto wait = patience_.nextWait()) return wait;
    }
    logger_.error(named_ + " is not empty a while after its kill");
    return rejudging();
}

CellEnd::Wait CellEnd::rejudging() {
    phase_ = Phase::rejudging;
    std::erase_if(unread_, [this](Unread& process) {
        // One that could not be held either is held now, before it is read again.
        if (!process.handle && !platform::isNoSuchProcess(process.handle.error())) {
            process.handle = signaller_.hold(process.pid);
        }
        if (!process.handle && platform::isNoSuchProcess(process.handle.error())) return true;
        const auto read = tree_.readIdentity(process.pid);
        if (!read) return false;  // not yet
        if (!*read) return true;  // it has gone
        switch (judge_(process.pid, **read)) {
            case Verdict::end: {
                const std::error_code error =
                    process.handle ? signaller_.signal(*process.handle, SIGKILL) : process.handle.error();
                outcome_.kills.push_back(Kill{process.pid, **read, error});
                break;
            }
            case Verdict::letGo:
                if (process.released || letGo(process.pid, process.handle)) ++outcome_.letGo;
                break;
            case Verdict::apart: break;
        }
        return true;
    });
    if (unread_.empty()) return over();
    std::chrono::duration<double> wait = rejudgeFirst;
    for (int i = 0; i < rejudgings_ && wait < rejudgeLongest; ++i) wait *= 2;
    ++rejudgings_;
    return std::min<std::chrono::duration<double>>(wait, rejudgeLongest);
}

bool CellEnd::letGo(std::int32_t pid, const HeldProcess& handle) {
    const auto released =
        handle ? cell_.release(*handle)
               : std::unexpected(platform::ContainmentError{"not_held", handle.error().message()});
    if (released || released.error().code == "process_gone") return true;
    logger_.error("process " + std::to_string(pid) + " cannot leave " + named_ + ": " + released.error().message);
    return false;
}

CellEnd::Wait CellEnd::over() {
    phase_ = Phase::over;
    return std::nullopt;
}

}  // namespace norvale::daemon
