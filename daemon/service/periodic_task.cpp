#include "service/periodic_task.hpp"

namespace norvale::daemon {

PeriodicTask::PeriodicTask(std::chrono::duration<double> firstDelay, std::chrono::duration<double> period,
                           std::function<void()> action, platform::Sleeper& sleeper)
    : thread_([firstDelay, period, action = std::move(action), &sleeper](std::stop_token stop) {
          if (!sleeper.sleepFor(firstDelay, stop)) return;
          while (!stop.stop_requested()) {
              action();
              if (!sleeper.sleepFor(period, stop)) return;
          }
      }) {}

PeriodicTask::~PeriodicTask() = default;

}  // namespace norvale::daemon
