#pragma once
// Counts how often the same key is recorded within a sliding window and says when the count
// reaches a threshold, so that a child relaunching a blocked program over and over is escalated.
//
// Not locked: the orchestrator calls it from its one serialized executor.

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "settings/monitoring_options.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

struct RelaunchSpamAssessment {
    std::int64_t attemptsInWindow = 0;
    bool isEscalated = false;

    bool operator==(const RelaunchSpamAssessment&) const = default;
};

class RelaunchSpamTracker {
public:
    // `window` in seconds.
    RelaunchSpamTracker(double window, std::int64_t threshold);

    // The daemon's tracker: window and threshold from the settings, negative values taken as 0
    // (the default threshold 0 keeps it off).
    static RelaunchSpamTracker fromOptions(const MonitoringOptions& options);

    bool isEnabled() const { return threshold_ > 0 && window_ > 0; }

    // Records one attempt of `key` and counts the key's attempts within the window ending then
    // (an attempt exactly one window old still counts). An instant before the key's last attempt
    // is recorded as that attempt's instant. While off: (0, false), nothing recorded.
    RelaunchSpamAssessment record(const std::string& key, contracts::Timestamp occurredAtUtc);

private:
    std::map<std::string, std::deque<contracts::Timestamp>> attemptsByKey_;  // oldest first
    double window_;
    std::int64_t threshold_;
};

}  // namespace norvale::daemon
