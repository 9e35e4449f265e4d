#include "cloud/events/vantor_event_tracker.hpp"

#include "cloud/connection/usage_date.hpp"
#include "cloud/events/vantor_event_vocabulary.hpp"

namespace norvale::daemon {
namespace {

constexpr std::string_view sessionScope = "session";

std::string targetScope(std::string_view subject) { return "target:" + std::string(subject); }

template <class Edge>
std::map<std::string, std::string> encodeEdges(const std::map<std::string, Edge>& edges) {
    std::map<std::string, std::string> texts;
    for (const auto& [key, edge] : edges) texts.emplace(key, edge.text());
    return texts;
}

// A stored text that does not decode counts as no edge: its events come again, once.
template <class Edge>
std::map<std::string, Edge> decodeEdges(const std::map<std::string, std::string>& texts) {
    std::map<std::string, Edge> edges;
    for (const auto& [key, text] : texts) {
        if (auto edge = Edge::fromText(text)) edges.emplace(key, std::move(*edge));
    }
    return edges;
}

}  // namespace

VantorEventTracker::VantorEventTracker(std::shared_ptr<VantorEventOutbox> outbox, std::string dayResetTimeLocal,
                                       std::uint32_t firstPersonUid)
    : outbox_(std::move(outbox)), dayResetTimeLocal_(std::move(dayResetTimeLocal)), firstPersonUid_(firstPersonUid) {}

void VantorEventTracker::observeStatus(std::string_view subject, const PolicyCoreStatusSnapshot& status,
                                       contracts::Timestamp at) const {
    const auto current = targetEdges(status.targets, usageDate(at, dayResetTimeLocal_));
    // The new edges are stored before any event is queued, so an overlapping observation of the
    // same child sees each change exactly once.
    const auto previous = decodeEdges<TargetEdge>(outbox_->swapEdges(targetScope(subject), encodeEdges(current)));

    std::set<std::string> temporarilyUnlocked;
    for (const auto& target : status.targets) {
        if (target.temporaryUnlockUntil) temporarilyUnlocked.insert(target.trackingKey);
    }
    record(targetTransitions(subject, previous, current, temporarilyUnlocked), at);

    // A target that has time again ends its ran-out chain: the next ran-out event (and the lock
    // events linked to it) starts a new one.
    for (const auto& [key, edge] : previous) {
        if (!edge.exhausted) continue;
        const auto now = current.find(key);
        if (now != current.end() && now->second.exhausted) continue;
        outbox_->forgetLatest(subject, isScreenTrackingKey(key) ? VantorEventKind::screenTimeRanOut
                                                                : VantorEventKind::timeRanOut);
    }
}

void VantorEventTracker::observeConsoleSessions(std::span<const ConsoleSession> sessions,
                                                const std::set<std::string>& vantorLockedAccounts,
                                                contracts::Timestamp at) const {
    const auto current = sessionEdges(sessions, firstPersonUid_);
    const auto previous = decodeEdges<SessionEdge>(outbox_->swapEdges(sessionScope, encodeEdges(current)));
    record(sessionTransitions(previous, current, vantorLockedAccounts), at);
}

void VantorEventTracker::recordWarning(std::string_view subject, std::string_view trackingKey,
                                       std::int64_t remainingSeconds, contracts::Timestamp at) const {
    outbox_->record(VantorEventKind::timeWarning, subject, at,
                    {{std::string(VantorEventDetailKey::trackingKey), std::string(trackingKey)},
                     {std::string(VantorEventDetailKey::remainingSeconds), remainingSeconds}});
}

void VantorEventTracker::record(const std::vector<PlannedEvent>& events, contracts::Timestamp at) const {
    std::optional<std::string> previousId;
    for (const auto& event : events) {
        auto cause = event.causedByPrevious ? previousId : std::nullopt;
        previousId = outbox_->record(event.kind, event.platformAccountId, at, event.details, std::move(cause));
    }
}

}  // namespace norvale::daemon
