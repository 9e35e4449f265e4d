#pragma once
// The daemon's one-shot admin commands, which the root helper script runs for the setup app: pair
// the machine by a pairing code (--pair), keep waiting for the parent's approval of an earlier
// claim (--pair-wait), or install a safeguards file (--install-safeguards). Only the first argument
// selects a command; any other command line is left to the service mode's host options.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvale::daemon {

struct VantorAdminCommand {
    static constexpr double defaultTimeoutSeconds = 1800;

    enum class Kind { pair, pairWait, installSafeguards };

    // The options of both pairing commands; an option not given leaves its text empty.
    struct Pair {
        std::string pairingCode{};
        std::string deviceName{};
        std::string apiUrl{};
        double timeoutSeconds = defaultTimeoutSeconds;  // how long to wait for the approval
        std::string cancelFile{};                       // its appearance cancels the wait

        bool operator==(const Pair&) const = default;
    };

    // The one failure of parsing; `message` is the complete text shown to the caller.
    struct ArgumentError {
        std::string message;
        bool operator==(const ArgumentError&) const = default;
    };

    Kind kind = Kind::pair;
    Pair pairing{};     // for pair and pairWait
    std::string path{}; // for installSafeguards: the source file, as given

    bool operator==(const VantorAdminCommand&) const = default;

    static VantorAdminCommand pair(Pair options) { return {Kind::pair, std::move(options), {}}; }
    static VantorAdminCommand pairWait(Pair options) { return {Kind::pairWait, std::move(options), {}}; }
    static VantorAdminCommand installSafeguards(std::string path) { return {Kind::installSafeguards, {}, std::move(path)}; }

    // The command that `arguments` (after the program path) begin with; none when the first
    // argument is not an admin command (service mode). Touches nothing.
    static std::expected<std::optional<VantorAdminCommand>, ArgumentError> parse(std::span<const std::string> arguments);
};

// The outcome of an admin command: its one result line, "VERDICT <key>=<word>" with "(<detail>)"
// when there is a detail, and the process exit status.
struct VantorAdminResult {
    static constexpr std::string_view pairKey = "vantor_pair";
    static constexpr std::string_view safeguardsKey = "vantor_safeguards";

    std::string line;
    int exitCode = 0;

    bool operator==(const VantorAdminResult&) const = default;

    // The result for `word` under `key`: the detail's line breaks (LF, VT, FF, CR, NEL, LS, PS) become
    // single spaces with empty pieces dropped, so the line stays one line; an empty detail drops the
    // parentheses. Exit status 0 on success, else 1.
    static VantorAdminResult make(std::string_view key, std::string_view word, std::string_view detail, bool success);
};

}  // namespace norvale::daemon
