#pragma once
// The service-mode command line of the daemon: run in the console, run a single sweep, stop after a
// given time, or show the usage text. Arguments that are not host options are kept, in order, as
// forwarded arguments; they are never an error.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <expected>

namespace norvale::daemon {

struct HostExecutionOptions {
    // The one failure of parsing; `message` is the complete text shown to the user.
    struct ArgumentError {
        std::string message;
        bool operator==(const ArgumentError&) const = default;
    };

    static const std::string_view usageText;

    bool runInConsole = false;                  // run interactively instead of under a supervisor
    bool runOnce = false;                       // a single sweep/evaluation cycle, then stop
    std::optional<std::chrono::seconds> runFor; // stop after this long; whole and positive when set
    bool showHelp = false;                      // print the usage text and do nothing else
    std::vector<std::string> forwardedArgs;     // every argument that is not a host option, in order

    bool operator==(const HostExecutionOptions&) const = default;

    // The options that `arguments` (without the program path) give. The first malformed value ends
    // the parse; "--once" together with a run time fails after the last argument.
    static std::expected<HostExecutionOptions, ArgumentError> parse(std::span<const std::string> arguments);
};

}  // namespace norvale::daemon
