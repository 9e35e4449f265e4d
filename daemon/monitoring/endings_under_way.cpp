#include "monitoring/endings_under_way.hpp"

#include <csignal>

#include "diagnostics/log_categories.hpp"

namespace norvale::daemon {

EndingsUnderWay::EndingsUnderWay(std::chrono::duration<double> grace, Dependencies dependencies)
    : records_(dependencies.records),
      signaller_(dependencies.signaller != nullptr ? *dependencies.signaller : systemSignaller_),
      logger_(daemonLogger(LogCategory::processEnforcer, dependencies.logSink)),
      programs_(grace) {}

std::optional<bool> EndingsUnderWay::begin(const Ending& ending,
                                           const std::optional<platform::WallTime>& processStarted,
                                           platform::WallTime now) {
    std::lock_guard lock(mutex_);
    if (!processes_.insert(ending.processId).second) return std::nullopt;
    bool atOnce = false;
    if (ending.program) {
        atOnce = programs_.endsAtOnce(ending.subject, *ending.program, processStarted, now);
        programs_.began(ending.subject, *ending.program, now);
    }
    if (ending.run) {
        auto& [run, endings] = runs_[ending.run.get()];
        run = ending.run;
        ++endings;
    }
    return atOnce;
}

void EndingsUnderWay::finish(const Ending& ending, platform::WallTime now) {
    std::lock_guard lock(mutex_);
    if (ending.run) {
        // Endings of one run may overlap: it is being ended until the last of them is over.
        if (const auto found = runs_.find(ending.run.get()); found != runs_.end() && --found->second.second <= 0) {
            runs_.erase(found);
        }
    }
    if (ending.program) programs_.ended(ending.subject, *ending.program, now);
    processes_.erase(ending.processId);
}

bool EndingsUnderWay::isEnding(std::int64_t processId) const {
    std::lock_guard lock(mutex_);
    return processes_.contains(processId);
}

bool EndingsUnderWay::isBeingEnded(const SharedRun& run) const {
    if (!run) return false;
    std::lock_guard lock(mutex_);
    return isBeingEndedLocked(run.get());
}

bool EndingsUnderWay::anyUnderWay() const {
    std::lock_guard lock(mutex_);
    return !processes_.empty();
}

bool EndingsUnderWay::forked(std::int64_t, std::int64_t child) {
    {
        std::lock_guard lock(mutex_);
        if (runs_.empty()) return false;  // most forks: nothing is being ended
    }
    const auto record = records_->find(child);
    if (!record || !record->run) return false;
    // Stopped under the lock: once finish() has let the run go, none of its forks is stopped.
    std::lock_guard lock(mutex_);
    if (!isBeingEndedLocked(record->run.get())) return false;
    stop(child);
    return true;
}

void EndingsUnderWay::stop(std::int64_t pid) {
    const auto held = signaller_.hold(static_cast<std::int32_t>(pid));
    if (!held) return;  // gone already
    if (const auto error = signaller_.signal(*held, SIGSTOP); error && !platform::isNoSuchProcess(error)) {
        logger_.error("fork " + std::to_string(pid) + " of a program being ended cannot be stopped: " + error.message());
    }
}

}  // namespace norvale::daemon
