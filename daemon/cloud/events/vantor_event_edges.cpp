#include "cloud/events/vantor_event_edges.hpp"

#include <vector>

namespace norvale::daemon {
namespace {

// `text` split at "|" into at most `limit` parts, the last taking the rest; empty parts count.
std::vector<std::string_view> splitParts(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < limit) {
        const auto bar = text.find('|');
        if (bar == std::string_view::npos) break;
        parts.push_back(text.substr(0, bar));
        text.remove_prefix(bar + 1);
    }
    parts.push_back(text);
    return parts;
}

}  // namespace

std::string TargetEdge::text() const {
    return std::string(blocked ? "blocked" : "open") + "|" + (exhausted ? "spent" : "left") + "|" + usageDate + "|" +
           reasonCode;
}

std::optional<TargetEdge> TargetEdge::fromText(std::string_view text) {
    const auto parts = splitParts(text, 4);
    if (parts.size() != 4) return std::nullopt;
    return TargetEdge{parts[0] == "blocked", parts[1] == "spent", std::string(parts[2]), std::string(parts[3])};
}

std::string SessionEdge::text() const {
    return std::string(onConsole ? "front" : "back") + "|" + (locked ? "locked" : "unlocked") + "|" + sessionId;
}

std::optional<SessionEdge> SessionEdge::fromText(std::string_view text) {
    const auto parts = splitParts(text, 3);
    if (parts.size() != 3) return std::nullopt;
    return SessionEdge{parts[0] == "front", parts[1] == "locked", std::string(parts[2])};
}

}  // namespace norvale::daemon
