#pragma once
// The records that a companion request carries: a session lock edge from the agent, a child's
// answer to guidance, and from the browser bridges web visits, extension liveness beats and
// verdict results.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts {

// The agent's report that the session's screen was locked or unlocked.
struct CompanionSessionLockEdge {
    static constexpr std::string_view locked = "locked";
    static constexpr std::string_view unlocked = "unlocked";

    std::string edge{};
    Timestamp observedUtc{};

    bool operator==(const CompanionSessionLockEdge&) const = default;

    static constexpr auto describe() {
        using R = CompanionSessionLockEdge;
        return coding::record<R>(coding::required("edge", &R::edge), coding::required("observedUtc", &R::observedUtc));
    }
};

// A liveness beat of a browser's web-filter extension ("hello" or "heartbeat").
struct CompanionLumiskLiveness {
    std::string kind{};
    std::string browser{};
    std::string extensionVersion{};
    std::optional<Timestamp> occurredAtUtc{};

    bool operator==(const CompanionLumiskLiveness&) const = default;

    static constexpr auto describe() {
        using R = CompanionLumiskLiveness;
        return coding::record<R>(coding::defaulted("kind", &R::kind), coding::defaulted("browser", &R::browser),
                                 coding::defaulted("extensionVersion", &R::extensionVersion),
                                 coding::optional("occurredAtUtc", &R::occurredAtUtc));
    }
};

// One host visited in a browser tab.
struct CompanionWebVisit {
    std::string host{};
    std::string registrableDomain{};
    std::optional<std::int64_t> tabId{};
    std::string browser{};
    std::optional<Timestamp> occurredAtUtc{};
    std::optional<bool> blocked{};

    bool operator==(const CompanionWebVisit&) const = default;

    static constexpr auto describe() {
        using R = CompanionWebVisit;
        return coding::record<R>(coding::defaulted("host", &R::host),
                                 coding::defaulted("registrableDomain", &R::registrableDomain),
                                 coding::optional("tabId", &R::tabId), coding::defaulted("browser", &R::browser),
                                 coding::optional("occurredAtUtc", &R::occurredAtUtc),
                                 coding::optional("blocked", &R::blocked));
    }
};

// The extension's report on applying a web verdict; `decisionId` quotes the verdict's.
struct CompanionWebVerdictResult {
    static constexpr std::string_view applied = "applied";
    static constexpr std::string_view applyFailed = "apply_failed";

    std::string decisionId{};
    std::string host{};
    std::string action{};
    std::string outcome{};
    std::optional<std::string> surface{};
    std::optional<std::string> reason{};
    std::string browser{};
    std::optional<Timestamp> occurredAtUtc{};

    bool operator==(const CompanionWebVerdictResult&) const = default;

    static constexpr auto describe() {
        using R = CompanionWebVerdictResult;
        return coding::record<R>(coding::required("decisionId", &R::decisionId), coding::required("host", &R::host),
                                 coding::required("action", &R::action), coding::required("outcome", &R::outcome),
                                 coding::optional("surface", &R::surface), coding::optional("reason", &R::reason),
                                 coding::required("browser", &R::browser),
                                 coding::optional("occurredAtUtc", &R::occurredAtUtc));
    }
};

// The child's answer to a guidance message; `selectedResponse` is empty when it was dismissed.
struct CompanionGuidanceResponse {
    static constexpr std::string_view responded = "responded";
    static constexpr std::string_view dismissed = "dismissed";

    std::string messageId{};
    std::string selectedResponse{};
    std::string action = std::string(responded);

    bool operator==(const CompanionGuidanceResponse&) const = default;

    static constexpr auto describe() {
        using R = CompanionGuidanceResponse;
        return coding::record<R>(coding::defaulted("messageId", &R::messageId),
                                 coding::defaulted("selectedResponse", &R::selectedResponse),
                                 coding::defaulted("action", &R::action, [] { return std::string(responded); }));
    }
};

}  // namespace norvale::contracts
