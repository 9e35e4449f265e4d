#pragma once
// Writes a parent's block, unblock, temporary unlock or extra time into the cached policy bundle as
// a daily override of one child, so the engine can act on it before the service publishes a new
// policy. A pure value: bundle bytes and a command in, an outcome and the edited bundle out.

#include <optional>
#include <string>
#include <string_view>

#include "cloud/events/remote_command_envelope.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class RemoteCommandApplicator {
public:
    enum class Outcome { applied, ignored, rejected, failed };
    enum class Kind { block, unblock, temporaryUnlock, extraTime };

    struct Result {
        Outcome outcome = Outcome::failed;
        std::string message{};
        std::optional<std::string> mutatedBundle{};  // the whole edited bundle, exactly when applied

        bool operator==(const Result&) const = default;
    };

    static constexpr std::string_view appliedMessage = "Remote command was applied to the cached policy bundle.";

    // "applied", "ignored", "rejected", "failed".
    static std::string_view text(Outcome outcome);

    // The kind a command type selects, after trimming, "-" to "_" and lower-casing; none for the
    // types this applicator does not handle.
    std::optional<Kind> kind(std::string_view commandType) const;

    // Edits `bundle` for the command. Payload keys are matched without regard to case; a command
    // repeated with the same transaction id replaces its earlier entry. Never fails: every refusal
    // is a result. The edited bundle is written with sorted keys.
    Result apply(std::string_view bundle, std::string_view commandType, std::string_view commandId,
                 const RemoteCommandPayload& payload, contracts::Timestamp appliedAtUtc,
                 std::string_view dayResetTimeLocal) const;

    // The usage date "yyyy-MM-dd" that `instant` counts towards.
    static std::string usageDate(contracts::Timestamp instant, std::string_view dayResetTimeLocal);
};

}  // namespace norvale::daemon
