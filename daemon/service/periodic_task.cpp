#include "service/periodic_task.hpp"

#include <exception>

#include "norvale/platform/signals.hpp"

namespace norvale::daemon {
namespace {

void runOnce(const std::string& name, const std::function<void()>& action, const platform::Logger& logger) {
    try {
        action();
    } catch (const std::exception& failure) {
        logger.error(name + " failed: " + failure.what() + "; it runs again at its next time.");
    } catch (...) {
        logger.error(name + " failed with an unknown error; it runs again at its next time.");
    }
}

}  // namespace

PeriodicTask::PeriodicTask(std::string name, std::chrono::duration<double> firstDelay,
                           std::chrono::duration<double> period, std::function<void()> action,
                           platform::Sleeper& sleeper, platform::Logger logger)
    : thread_([name = std::move(name), firstDelay, period, action = std::move(action), &sleeper,
               logger = std::move(logger)](std::stop_token stop) {
          const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
          if (!sleeper.sleepFor(firstDelay, stop)) return;
          while (!stop.stop_requested()) {
              runOnce(name, action, logger);
              if (!sleeper.sleepFor(period, stop)) return;
          }
      }) {}

PeriodicTask::~PeriodicTask() = default;

}  // namespace norvale::daemon
