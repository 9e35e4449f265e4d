#include "diagnostics/log_categories.hpp"

#include <string>

namespace norvale::daemon {

platform::Logger daemonLogger(std::string_view category) {
    return platform::Logger(std::string(daemonLogSubsystem), std::string(category));
}

platform::Logger daemonLogger(std::string_view category, platform::LogSink& sink) {
    return platform::Logger(std::string(daemonLogSubsystem), std::string(category), sink);
}

platform::Logger daemonLogger(std::string_view category, platform::LogSink* sink) {
    return sink != nullptr ? daemonLogger(category, *sink) : daemonLogger(category);
}

}  // namespace norvale::daemon
