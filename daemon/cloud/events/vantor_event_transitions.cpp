// The event tracker's pure steps: from observations to edges, and from two sets of edges to the
// events that tell the parent what changed.

#include "cloud/events/vantor_event_tracker.hpp"
#include "cloud/events/vantor_event_vocabulary.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

namespace Kind = VantorEventKind;
namespace Key = VantorEventDetailKey;
namespace Reason = VantorEventReason;

// Every key of either map, ascending.
template <class Edge>
std::set<std::string> unionOfKeys(const std::map<std::string, Edge>& a, const std::map<std::string, Edge>& b) {
    std::set<std::string> keys;
    for (const auto& [key, edge] : a) keys.insert(key);
    for (const auto& [key, edge] : b) keys.insert(key);
    return keys;
}

template <class Edge>
const Edge* find(const std::map<std::string, Edge>& edges, const std::string& key) {
    const auto found = edges.find(key);
    return found == edges.end() ? nullptr : &found->second;
}

std::string_view ranOutKind(std::string_view trackingKey) {
    return VantorEventTracker::isScreenTrackingKey(trackingKey) ? Kind::screenTimeRanOut : Kind::timeRanOut;
}

// Why a block that was in force no longer is.
std::string_view unblockReason(const TargetEdge& previous, const TargetEdge* current, bool temporarilyUnlocked) {
    if (!current) return Reason::policyChanged;
    if (temporarilyUnlocked) return Reason::grant;
    if (contracts::UnicodeText::lowercased(previous.reasonCode).find(Reason::schedule) != std::string::npos) {
        return Reason::scheduleWindowOpened;
    }
    if (previous.usageDate == current->usageDate) {
        return previous.exhausted && !current->exhausted ? Reason::grant : Reason::policyChanged;
    }
    return Reason::dayReset;
}

PlannedEvent sessionEvent(std::string_view kind, const std::string& account, const std::string& sessionId) {
    PlannedEvent event{std::string(kind), account, {}, false};
    if (!sessionId.empty()) event.details.emplace(Key::sessionId, sessionId);
    return event;
}

}  // namespace

bool VantorEventTracker::isScreenTrackingKey(std::string_view trackingKey) {
    using contracts::UnicodeText::equalsIgnoringCase;
    return equalsIgnoringCase(trackingKey, "screen:device") || equalsIgnoringCase(trackingKey, "screen:global");
}

VantorEventTracker::TargetEdges VantorEventTracker::targetEdges(std::span<const PolicyCoreStatusTarget> targets,
                                                                std::string_view usageDate) {
    TargetEdges edges;
    for (const auto& target : targets) {
        edges[target.trackingKey] = TargetEdge{
            .blocked = contracts::UnicodeText::lowercased(target.state).starts_with("blocked"),
            .exhausted = target.dailyLimitSeconds >= 1 && target.remainingSeconds < 1,
            .usageDate = std::string(usageDate),
            .reasonCode = target.reasonCode,
        };
    }
    return edges;
}

std::vector<PlannedEvent> VantorEventTracker::targetTransitions(std::string_view subject, const TargetEdges& previous,
                                                                const TargetEdges& current,
                                                                const std::set<std::string>& temporarilyUnlocked) {
    const std::string account(subject);
    std::vector<PlannedEvent> events;
    for (const auto& key : unionOfKeys(previous, current)) {
        const TargetEdge* before = find(previous, key);
        const TargetEdge* now = find(current, key);

        const bool ranOut = now && now->exhausted && !(before && before->exhausted);
        if (ranOut) events.push_back({std::string(ranOutKind(key)), account, {{std::string(Key::trackingKey), key}}, false});

        // A block that comes with running out is the consequence of it.
        if (now && now->blocked && !(before && before->blocked)) {
            events.push_back({std::string(Kind::targetBlocked), account,
                              {{std::string(Key::trackingKey), key}, {std::string(Key::reasonCode), now->reasonCode}},
                              ranOut});
        }

        if (before && before->blocked && !(now && now->blocked)) {
            const auto reason = unblockReason(*before, now, temporarilyUnlocked.contains(key));
            events.push_back({std::string(Kind::targetUnblocked), account,
                              {{std::string(Key::trackingKey), key}, {std::string(Key::reasonCode), std::string(reason)}},
                              false});
        }
    }
    return events;
}

VantorEventTracker::SessionEdges VantorEventTracker::sessionEdges(std::span<const ConsoleSession> sessions,
                                                                  std::uint32_t firstPersonUid) {
    SessionEdges edges;
    for (const auto& session : sessions) {
        if (!session.loginDone || session.uid < firstPersonUid || session.uid > lastPersonUid) continue;
        edges.try_emplace(std::to_string(session.uid),
                          SessionEdge{session.onConsole, session.screenLocked,
                                      session.sessionId ? std::to_string(*session.sessionId) : std::string()});
    }
    return edges;
}

std::vector<PlannedEvent> VantorEventTracker::sessionTransitions(const SessionEdges& previous,
                                                                 const SessionEdges& current,
                                                                 const std::set<std::string>& vantorLockedAccounts) {
    std::vector<PlannedEvent> events;
    for (const auto& account : unionOfKeys(previous, current)) {
        const SessionEdge* before = find(previous, account);
        const SessionEdge* now = find(current, account);
        const auto locked = [&] {
            PlannedEvent event = sessionEvent(Kind::sessionLocked, account, now->sessionId);
            if (vantorLockedAccounts.contains(account)) {
                event.details.emplace(Key::lockedBy, std::string(Key::lockedByVantor));
            }
            return event;
        };

        if (!now) {
            events.push_back(sessionEvent(Kind::sessionSignedOut, account, before->sessionId));
        } else if (before && before->sessionId == now->sessionId) {
            if (!before->onConsole && now->onConsole) {
                events.push_back(sessionEvent(Kind::sessionInFront, account, now->sessionId));
            }
            if (!before->locked && now->locked) events.push_back(locked());
            if (before->locked && !now->locked) {
                events.push_back(sessionEvent(Kind::sessionUnlocked, account, now->sessionId));
            }
            if (before->onConsole && !now->onConsole) {
                events.push_back(sessionEvent(Kind::sessionInBack, account, now->sessionId));
            }
        } else {
            // A new session: one that begins on the console needs no "in front" of its own.
            if (before) events.push_back(sessionEvent(Kind::sessionSignedOut, account, before->sessionId));
            events.push_back(sessionEvent(Kind::sessionSignedIn, account, now->sessionId));
            if (!now->onConsole) events.push_back(sessionEvent(Kind::sessionInBack, account, now->sessionId));
            if (now->locked) events.push_back(locked());
        }
    }
    return events;
}

}  // namespace norvale::daemon
