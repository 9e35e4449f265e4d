#include "settings/host_execution_options.hpp"

#include <cstdint>

#include "norvale/contracts/unicode_text.hpp"
#include "settings/decimal_integer.hpp"

namespace norvale::daemon {
namespace {

using ArgumentError = HostExecutionOptions::ArgumentError;

constexpr std::string_view runForSecondsOption = "--run-for-seconds";
constexpr std::string_view runForOption = "--run-for";

std::unexpected<ArgumentError> fail(std::string message) { return std::unexpected(ArgumentError{std::move(message)}); }

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        const std::string_view piece = text.substr(0, at);
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::expected<std::chrono::seconds, ArgumentError> parsePositiveSeconds(std::string_view text, std::string_view name) {
    const auto value = parseDecimalInteger(text);
    if (!value || *value <= 0) return fail(std::string(name) + " must be a positive integer number of seconds.");
    return std::chrono::seconds(*value);
}

// hh:mm:ss with empty pieces dropped ("1::2:3" is 1:2:3). A total beyond the 64-bit range is
// rejected like any other malformed duration.
std::expected<std::chrono::seconds, ArgumentError> parsePositiveDuration(std::string_view text, std::string_view name) {
    const auto failure = fail(std::string(name) + " must be a positive duration such as 00:00:30.");
    const auto pieces = nonEmptyPieces(text, ':');
    if (pieces.size() != 3) return failure;
    const auto hours = parseDecimalInteger(pieces[0]);
    const auto minutes = parseDecimalInteger(pieces[1]);
    const auto seconds = parseDecimalInteger(pieces[2]);
    if (!hours || !minutes || !seconds) return failure;
    if (*hours < 0 || *minutes < 0 || *minutes > 59 || *seconds < 0 || *seconds > 59) return failure;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(*hours, std::int64_t{3600}, &total) ||
        __builtin_add_overflow(total, *minutes * 60 + *seconds, &total)) {
        return failure;
    }
    if (total <= 0) return failure;
    return std::chrono::seconds(total);
}

// The argument after the option at `index`, which must exist and hold more than white space.
std::expected<std::string_view, ArgumentError> valueAfter(std::span<const std::string> arguments, std::size_t index,
                                                          std::string_view name) {
    if (index + 1 >= arguments.size() || contracts::UnicodeText::trimmed(arguments[index + 1]).empty()) {
        return fail(std::string(name) + " requires a value.");
    }
    return std::string_view(arguments[index + 1]);
}

}  // namespace

const std::string_view HostExecutionOptions::usageText =
    "Norvale monitor host options:\n"
    "  --console                    Run interactively instead of via launchd.\n"
    "  --once                       Run a single sweep/evaluation cycle, then stop.\n"
    "  --run-for-seconds <seconds>  Stop the host after the given number of seconds.\n"
    "  --run-for <hh:mm:ss>         Stop the host after the given duration.\n"
    "  --help                       Show this help text.\n"
    "\n"
    "One-shot root commands, run by norvale-vantor-helper for the setup app:\n"
    "  --pair --pairing-code <code> [--device-name <name>] [--api-url <url>]\n"
    "         [--timeout-seconds <seconds>] [--cancel-file <path>]\n"
    "  --install-safeguards <path>";

std::expected<HostExecutionOptions, ArgumentError> HostExecutionOptions::parse(std::span<const std::string> arguments) {
    HostExecutionOptions options;
    const auto setRunFor = [&options](std::expected<std::chrono::seconds, ArgumentError> runFor)
        -> std::expected<void, ArgumentError> {
        if (!runFor) return std::unexpected(std::move(runFor.error()));
        options.runFor = *runFor;
        options.runInConsole = true;
        return {};
    };

    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        std::expected<void, ArgumentError> step;
        if (argument == "--console") {
            options.runInConsole = true;
        } else if (argument == "--once") {
            options.runInConsole = true;
            options.runOnce = true;
        } else if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
        } else if (argument == runForSecondsOption || argument == runForOption) {
            const auto value = valueAfter(arguments, index, argument);
            if (!value) return std::unexpected(value.error());
            ++index;
            step = setRunFor(argument == runForOption ? parsePositiveDuration(*value, argument)
                                                      : parsePositiveSeconds(*value, argument));
        } else if (argument.starts_with("--run-for-seconds=")) {
            step = setRunFor(parsePositiveSeconds(argument.substr(runForSecondsOption.size() + 1), runForSecondsOption));
        } else if (argument.starts_with("--run-for=")) {
            step = setRunFor(parsePositiveDuration(argument.substr(runForOption.size() + 1), runForOption));
        } else {
            options.forwardedArgs.emplace_back(argument);
        }
        if (!step) return std::unexpected(std::move(step.error()));
    }

    if (options.runOnce && options.runFor) return fail("Use either --once or --run-for, not both.");
    return options;
}

}  // namespace norvale::daemon
