#include "model/snapshot_timestamps.hpp"

#include <optional>
#include <utility>

#include "util/instant.hpp"

namespace norvale::policy {
namespace {

std::expected<void, std::string> normalize(std::string& text) {
    auto instant = parse_utc(text);
    if (!instant) return std::unexpected(std::move(instant.error()));
    text = format_utc(*instant);
    return {};
}

std::expected<void, std::string> normalize(std::optional<std::string>& text) {
    if (!text) return {};
    return normalize(*text);
}

// Normalizes each listed timestamp of each entry, stopping at the first failure.
template <class Entry, class... Fields>
std::expected<void, std::string> normalize_all(std::vector<Entry>& entries, Fields... fields) {
    for (Entry& entry : entries) {
        std::expected<void, std::string> result;
        if (!((result = normalize(entry.*fields)) && ...)) return result;
    }
    return {};
}

template <class Session>
std::expected<void, std::string> normalize_sessions(std::vector<Session>& sessions) {
    return normalize_all(sessions, &Session::active_since_utc, &Session::last_known_active_utc,
                         &Session::last_accounted_utc);
}

}  // namespace

std::expected<void, std::string> normalize_snapshot_timestamps(CoreSnapshot& s) {
    std::expected<void, std::string> result;
    (result = normalize_all(s.active_processes, &SnapshotActiveProcess::process_started_at_utc)) &&
        (result = normalize_sessions(s.active_app_sessions)) &&
        (result = normalize_sessions(s.active_group_sessions)) &&
        (result = normalize_sessions(s.active_screen_sessions)) &&
        (result = normalize_all(s.user_activity, &SnapshotUserActivity::idle_started_at_utc)) &&
        (result = normalize_all(s.locked_subjects, &SnapshotLockedSubject::locked_at_utc)) &&
        (result = normalize_all(s.time_extension_requests, &SnapshotTimeExtensionRequest::requested_at_utc,
                                &SnapshotTimeExtensionRequest::decided_at_utc));
    return result;
}

}  // namespace norvale::policy
