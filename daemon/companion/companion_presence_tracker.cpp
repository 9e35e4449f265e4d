#include "companion/companion_presence_tracker.hpp"

#include <string_view>
#include <variant>
#include <vector>

#include "companion/companion_diagnostic_records.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/log_categories.hpp"

namespace norvale::daemon {
namespace {

contracts::Timestamp startTime(const platform::ProcessIdentity& identity) {
    return contracts::Timestamp{std::chrono::microseconds{static_cast<std::int64_t>(identity.startMicros)}};
}

}  // namespace

CompanionPresenceTracker::CompanionPresenceTracker(MonitorDiagnostics& diagnostics, std::string companionExecutablePath,
                                                   std::shared_ptr<const platform::ProcessIdentitySource> processes,
                                                   platform::LogSink* logSink)
    : diagnostics_(diagnostics),
      companionExecutablePath_(std::move(companionExecutablePath)),
      processes_(processes ? std::move(processes) : std::make_shared<platform::ProcProcessIdentities>()),
      logger_(daemonLogger(CompanionPresenceTracker::logCategory, logSink)) {}

bool CompanionPresenceTracker::isLiveInstance(pid_t pid, const platform::ProcessIdentity& identity) const {
    const auto current = processes_->identity(pid);
    if (!current || *current != identity) return false;
    const auto path = processes_->executablePath(pid);
    return path && *path == companionExecutablePath_;
}

void CompanionPresenceTracker::observe(const CompanionCaller& caller) {
    if (!caller.pid || *caller.pid <= 0) return;
    const pid_t pid = *caller.pid;
    const auto path = processes_->executablePath(pid);
    if (!path || *path != companionExecutablePath_) return;
    const auto identity = processes_->identity(pid);
    if (!identity) return;

    std::variant<std::monostate, CompanionAgentConnected, CompanionAgentRestarted> event;
    {
        std::lock_guard lock(mutex_);
        auto& seen = instances_[caller.uid];
        const bool firstSinceServiceStart = seen.empty();
        if (const auto known = seen.find(pid); known != seen.end() && known->second == *identity) return;

        // Entries whose process is gone, or whose pid now runs something else, make way. The one
        // that started last is taken as the instance the caller replaced.
        std::optional<std::pair<pid_t, platform::ProcessIdentity>> replaced;
        for (auto entry = seen.begin(); entry != seen.end();) {
            if (entry->first != pid && isLiveInstance(entry->first, entry->second)) {
                ++entry;
                continue;
            }
            if (!replaced || entry->second.startMicros > replaced->second.startMicros) replaced = *entry;
            entry = seen.erase(entry);
        }

        std::optional<std::vector<std::int64_t>> concurrent;
        if (!seen.empty()) {
            concurrent.emplace();
            for (const auto& [other, ignored] : seen) concurrent->push_back(other);  // the map keeps pids ascending
        }
        seen[pid] = *identity;

        const std::string userSid = std::to_string(caller.uid);
        if (replaced) {
            event = CompanionAgentRestarted{.userSid = userSid, .pid = pid, .previousPid = replaced->first,
                                            .startedAtUtc = startTime(*identity),
                                            .executablePath = companionExecutablePath_,
                                            .concurrentPids = std::move(concurrent)};
        } else {
            event = CompanionAgentConnected{.userSid = userSid, .pid = pid, .startedAtUtc = startTime(*identity),
                                            .executablePath = companionExecutablePath_,
                                            .firstSinceServiceStart = firstSinceServiceStart,
                                            .concurrentPids = std::move(concurrent)};
        }
    }

    if (const auto* restarted = std::get_if<CompanionAgentRestarted>(&event)) {
        logger_.notice("companion for uid " + std::to_string(caller.uid) + " relaunched: pid " +
                       std::to_string(restarted->previousPid) + " -> " + std::to_string(pid));
        diagnostics_.write(DiagnosticEvent::vantorEmRestarted, *restarted);
    } else if (const auto* connected = std::get_if<CompanionAgentConnected>(&event)) {
        diagnostics_.write(DiagnosticEvent::vantorEmConnected, *connected);
    }
}

}  // namespace norvale::daemon
