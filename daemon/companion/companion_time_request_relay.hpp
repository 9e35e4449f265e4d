#pragma once
// A child's request for more screen time, on its way from the companion socket to the service. The
// relay checks the request, lets one request per child be under way, uploads the children's usage
// first (within the upload deadline; the request goes on whatever came of it), submits the request
// within the submission deadline, opens the answer window when the service filed it, writes one
// diagnostic record per request and answers with the text the child is shown. The parent's answer
// comes back later through the decision relay.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/events/remote_time_request_submitting.hpp"
#include "cloud/events/request_answer_windowing.hpp"
#include "companion/deadline_runner.hpp"
#include "companion/relay_diagnostic_records.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class CompanionTimeRequestRelay {
public:
    // Told the time of a pre-ask usage upload that completed, so the regular uploads move on.
    using UsageUploaded = std::function<void(platform::WallTime)>;

    static constexpr std::string_view action = "request_screen_time";
    static constexpr std::int64_t defaultRequestedMinutes = 15;
    static constexpr double defaultDeadlineSeconds = 45;
    static constexpr double defaultUsageUploadDeadlineSeconds = 5;

    // `clock` (the start and elapsed time) and `sleeper` (every deadline's wait) must outlive the
    // relay, and so must `diagnostics` when given. Without an answer window none is opened. Until a
    // submitter is attached, every request that passes the checks ends "relay_unavailable".
    CompanionTimeRequestRelay(MonitorDiagnostics* diagnostics, std::shared_ptr<RemoteTimeRequestSubmitting> submitter,
                              double deadlineSeconds, double usageUploadDeadlineSeconds,
                              std::shared_ptr<RequestAnswerWindowing> answerWindow, UsageUploaded usageUploaded,
                              const platform::WallClock& clock, platform::Sleeper& sleeper);

    // Waits for the uploads and submissions that missed their deadlines to end on their own.
    ~CompanionTimeRequestRelay() = default;

    CompanionTimeRequestRelay(const CompanionTimeRequestRelay&) = delete;
    CompanionTimeRequestRelay& operator=(const CompanionTimeRequestRelay&) = delete;

    // Replaces the submitter and the usage callback; requests under way finish with the old ones.
    void attach(std::shared_ptr<RemoteTimeRequestSubmitting> submitter, UsageUploaded usageUploaded);

    // Handles the request of the caller `subjectPlatformId` (its uid in decimal, or empty when the
    // connection has no identity) for `requestedMinutes` (15 when absent) more minutes of
    // `trackingKey` (as sent). Never fails; blocks at most the two deadlines plus the answer window
    // and the diagnostic write, and serves other calls meanwhile.
    contracts::CompanionControlResult request(std::string_view subjectPlatformId, std::string_view trackingKey,
                                              std::optional<std::int64_t> requestedMinutes,
                                              std::optional<std::string_view> clientRequestId);

    // The text the child is shown for an outcome (a missing reason counts as empty).
    static std::string childMessage(std::string_view outcome, std::optional<std::int64_t> statusCode,
                                    std::string_view reason, std::int64_t minutes);

private:
    // Pre-ask upload: "completed", "failed" or "timed_out".
    std::string uploadUsage(const std::shared_ptr<RemoteTimeRequestSubmitting>& submitter,
                            const UsageUploaded& usageUploaded);
    // Completes the record, writes it and builds the result.
    contracts::CompanionControlResult finish(ScreenTimeRequestRecord& record, platform::WallTime started) const;

    MonitorDiagnostics* const diagnostics_;
    const std::shared_ptr<RequestAnswerWindowing> answerWindow_;
    const platform::WallClock& clock_;
    const std::chrono::duration<double> deadline_;
    const std::chrono::duration<double> usageUploadDeadline_;

    std::mutex mutex_;
    std::shared_ptr<RemoteTimeRequestSubmitting> submitter_;  // guarded by mutex_
    UsageUploaded usageUploaded_;                              // guarded by mutex_
    std::map<std::string, std::string, std::less<>> inFlight_;  // subject -> client request id; guarded by mutex_

    // Last, so that it is destroyed first: its threads may still use the submitters.
    DeadlineRunner runner_;
};

}  // namespace norvale::daemon
