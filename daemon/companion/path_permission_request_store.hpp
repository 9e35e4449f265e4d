#pragma once
// The executables blocked for where they lie, per child, and whether the child has asked the parent
// to allow each one. Kept in memory only: the orchestrator records blocks, the control action
// "request_permission" marks the child's request, and every poll lists the child's entries.
//
// One entry per child, tracking key and executable path. Tracking keys are compared without case;
// paths are compared byte for byte, as Linux tells files apart ("/tmp/Game" and "/tmp/game" are two
// programs). Each child keeps at most 100 entries: a new one beyond that pushes out the entry
// blocked longest ago, so a child who runs programs from many places can neither grow the daemon's
// memory without end nor swell the poll answer past what the agent reads.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitoring/orchestrator_collaborators.hpp"
#include "norvale/contracts/companion_status_records.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

namespace PathPermissionState {
inline constexpr std::string_view blocked = "blocked";      // blocked, the child has not asked
inline constexpr std::string_view requested = "requested";  // the child asked the parent
}  // namespace PathPermissionState

class PathPermissionRequestStore final : public BlockedPathRecording {
public:
    static constexpr std::size_t maxEntriesPerChild = 100;

    struct SubmitResult {
        bool succeeded = false;
        std::string message{};
        bool operator==(const SubmitResult&) const = default;
    };

    // `clock` dates the child's requests; it must outlive the store.
    explicit PathPermissionRequestStore(const platform::WallClock& clock);
    PathPermissionRequestStore(const PathPermissionRequestStore&) = delete;
    PathPermissionRequestStore& operator=(const PathPermissionRequestStore&) = delete;

    // The engine blocked `executablePath` for the child at `blockedAtUtc`. A known entry takes the
    // new display name and time and keeps its path as first recorded, its state and its request time.
    void recordBlockedPath(std::string_view userSid, std::string_view trackingKey, std::string_view displayName,
                           std::string_view executablePath, contracts::Timestamp blockedAtUtc) override;

    // The child asks to be allowed a blocked executable: the entry becomes "requested" now. Without
    // such an entry nothing changes.
    SubmitResult submitRequest(std::string_view userSid, std::string_view trackingKey, std::string_view executablePath);

    // The child's entries, latest block first (entries blocked at the same time in the order they
    // were first recorded), with the tracking key in lower case. An entry whose tracking key or path
    // is blank is never listed; an empty subject has none.
    std::vector<contracts::CompanionPathPermissionRequest> pending(std::string_view subjectPlatformId) const;

private:
    struct Entry {
        std::string trackingKey{};  // in lower case
        std::string displayName{};
        std::string executablePath{};
        contracts::Timestamp lastBlockedAtUtc{};
        std::optional<contracts::Timestamp> requestedAtUtc{};
        std::string state{};
        bool listed = false;  // the tracking key and the path are both not blank
    };
    using Entries = std::vector<Entry>;  // in the order first recorded

    static Entry* find(Entries& entries, std::string_view loweredKey, std::string_view executablePath);

    const platform::WallClock& clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entries> entriesByChild_;
};

}  // namespace norvale::daemon
