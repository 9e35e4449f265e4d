#include "service/periodic_task.hpp"

#include "norvale/platform/signals.hpp"

namespace norvale::daemon {

PeriodicTask::PeriodicTask(std::chrono::duration<double> firstDelay, std::chrono::duration<double> period,
                           std::function<void()> action, platform::Sleeper& sleeper)
    : thread_([firstDelay, period, action = std::move(action), &sleeper](std::stop_token stop) {
          const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
          if (!sleeper.sleepFor(firstDelay, stop)) return;
          while (!stop.stop_requested()) {
              action();
              if (!sleeper.sleepFor(period, stop)) return;
          }
      }) {}

PeriodicTask::~PeriodicTask() = default;

}  // namespace norvale::daemon
