#include "entry/vantor_admin_command.hpp"

#include <array>

#include "settings/decimal_integer.hpp"

namespace norvale::daemon {
namespace {

using ArgumentError = VantorAdminCommand::ArgumentError;

std::unexpected<ArgumentError> fail(std::string message) { return std::unexpected(ArgumentError{std::move(message)}); }

std::expected<VantorAdminCommand::Pair, ArgumentError> parsePair(std::span<const std::string> arguments,
                                                                 std::string_view command) {
    std::optional<std::string> pairingCode, deviceName, apiUrl, timeout, cancelFile;
    for (std::size_t index = 0; index < arguments.size(); index += 2) {
        const std::string_view option = arguments[index];
        std::optional<std::string>* slot = option == "--pairing-code"      ? &pairingCode
                                           : option == "--device-name"     ? &deviceName
                                           : option == "--api-url"         ? &apiUrl
                                           : option == "--timeout-seconds" ? &timeout
                                           : option == "--cancel-file"     ? &cancelFile
                                                                           : nullptr;
        if (slot == nullptr) return fail("Unknown " + std::string(command) + " option " + std::string(option) + ".");
        if (index + 1 >= arguments.size()) return fail(std::string(option) + " requires a value.");
        // Taken as given: a value may be empty or look like an option itself.
        *slot = arguments[index + 1];
    }

    if (pairingCode && pairingCode->empty()) return fail("--pairing-code is empty.");
    VantorAdminCommand::Pair pair;
    if (timeout) {
        const auto seconds = parseDecimalInteger(*timeout);
        if (!seconds || *seconds <= 0) return fail("--timeout-seconds must be a positive integer.");
        pair.timeoutSeconds = static_cast<double>(*seconds);
    }
    pair.pairingCode = pairingCode.value_or("");
    pair.deviceName = deviceName.value_or("");
    pair.apiUrl = apiUrl.value_or("");
    pair.cancelFile = cancelFile.value_or("");
    return pair;
}

// The line breaks that cannot stand inside a result line, as UTF-8.
constexpr std::array<std::string_view, 7> lineBreaks = {"\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

// `detail` as one line: split at every line break, empty pieces dropped, the rest joined by spaces.
// A CR LF pair leaves an empty piece between its two breaks, which is dropped like any other.
std::string oneLine(std::string_view detail) {
    std::string out;
    std::string_view rest = detail;
    while (!rest.empty()) {
        std::size_t at = std::string_view::npos;
        std::size_t length = 0;
        for (const std::string_view lineBreak : lineBreaks) {
            const auto found = rest.find(lineBreak);
            if (found < at) {
                at = found;
                length = lineBreak.size();
            }
        }
        const std::string_view piece = rest.substr(0, at);
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += piece;
        }
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + length);
    }
    return out;
}

}  // namespace

std::expected<std::optional<VantorAdminCommand>, ArgumentError> VantorAdminCommand::parse(
    std::span<const std::string> arguments) {
    if (arguments.empty()) return std::nullopt;
    const std::string_view command = arguments.front();
    const auto rest = arguments.subspan(1);

    if (command == "--install-safeguards") {
        if (arguments.size() != 2 || arguments[1].empty()) return fail("--install-safeguards needs one path.");
        return installSafeguards(arguments[1]);
    }
    if (command == "--pair") {
        auto options = parsePair(rest, command);
        if (!options) return std::unexpected(std::move(options.error()));
        if (options->pairingCode.empty()) return fail("--pair needs --pairing-code.");
        return pair(std::move(*options));
    }
    if (command == "--pair-wait") {
        auto options = parsePair(rest, command);
        if (!options) return std::unexpected(std::move(options.error()));
        if (!options->pairingCode.empty()) return fail("--pair-wait sends no code: it waits for the last claim.");
        return pairWait(std::move(*options));
    }
    return std::nullopt;
}

VantorAdminResult VantorAdminResult::make(std::string_view key, std::string_view word, std::string_view detail,
                                          bool success) {
    std::string line = "VERDICT " + std::string(key) + "=" + std::string(word);
    if (const std::string normalized = oneLine(detail); !normalized.empty()) line += "(" + normalized + ")";
    return {std::move(line), success ? 0 : 1};
}

}  // namespace norvale::daemon
