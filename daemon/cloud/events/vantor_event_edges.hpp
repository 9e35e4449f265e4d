#pragma once
// What the event tracker remembers of one observation: per policy target and per account's console
// session, the few facts whose change is worth an event, and the short texts under which the event
// outbox stores them between observations (and restarts).

#include <optional>
#include <string>
#include <string_view>

#include "cloud/events/vantor_event.hpp"

namespace norvale::daemon {

// One policy target. Stored as "blocked|spent|2025-01-31|<reason>" ("open", "left" when not).
struct TargetEdge {
    bool blocked = false;
    bool exhausted = false;  // a daily limit is set and nothing of it is left
    std::string usageDate{};  // "yyyy-MM-dd"
    std::string reasonCode{};

    bool operator==(const TargetEdge&) const = default;

    std::string text() const;
    // None unless the text splits at "|" into exactly four parts (the reason takes the rest).
    static std::optional<TargetEdge> fromText(std::string_view text);
};

// One account's console session. Stored as "front|locked|<session id>" ("back", "unlocked" when not).
struct SessionEdge {
    bool onConsole = false;
    bool locked = false;
    std::string sessionId{};  // decimal; empty when the session has none

    bool operator==(const SessionEdge&) const = default;

    std::string text() const;
    // None unless the text splits at "|" into exactly three parts (the id takes the rest).
    static std::optional<SessionEdge> fromText(std::string_view text);
};

// An event about to be queued.
struct PlannedEvent {
    std::string kind{};
    std::string platformAccountId{};
    VantorEventDetails details{};
    bool causedByPrevious = false;  // caused by the event planned just before it

    bool operator==(const PlannedEvent&) const = default;
};

}  // namespace norvale::daemon
