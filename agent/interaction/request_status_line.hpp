#pragma once
// The one line about the child's latest ask for more time that the status window shows. It goes
// away when the parent decides on that very request, or at the first poll of a new local day.

#include <optional>
#include <string>

#include "core/em_transaction_log.hpp"
#include "interaction/more_time_requester.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::agent {

struct RequestStatus {
    std::string text;
    std::optional<bool> sent;  // none while the ask is still being sent
    std::optional<std::string> requestId;
    platform::WallTime shownAt{};

    bool operator==(const RequestStatus&) const = default;
};

namespace TimeRequestActivity {

// True when a decision on `decidedRequestId` answers the request of a status with
// `statusRequestId`: the status id holds more than spaces and tabs, the decided id is there, and the
// two are equal ignoring letter case (neither is trimmed for the comparison).
bool decisionClearsStatus(const std::optional<std::string>& statusRequestId,
                          const std::optional<std::string>& decidedRequestId);

}  // namespace TimeRequestActivity

// Main thread only.
class RequestStatusLine {
public:
    static constexpr std::string_view askingText = "Asking for more time…";

    // `log` and `localTime` must outlive the line; `localTime` null means the process's time zone.
    explicit RequestStatusLine(EmTransactionLog& log, const platform::LocalTimeOffset* localTime = nullptr);

    // The line shown; none when no line is shown.
    const std::optional<RequestStatus>& current() const { return current_; }

    // The line while an ask is being sent, and once its feedback is in.
    void showAsking(platform::WallTime now);
    void showFeedback(const MoreTimeFeedback& feedback, platform::WallTime now);

    // One notification of a poll response: `kind` in lower case and its request id. A decision on
    // the request of the line clears it.
    void receive(const std::string& kind, const std::optional<std::string>& requestId);

    // Run at the start of each poll: clears a line shown on an earlier local day than `now`.
    void checkDay(platform::WallTime now);

private:
    void clear(std::string_view reason);

    EmTransactionLog& log_;
    const platform::LocalTimeOffset& localTime_;
    std::optional<RequestStatus> current_;
};

}  // namespace norvale::agent
