#pragma once
// What the companion relays need of the request answer window, the stretch of time during which
// the sync worker looks for the parent's answers more often.

#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class RequestAnswerWindowing {
public:
    virtual ~RequestAnswerWindowing() = default;

    // A request was filed with the service: (re)opens the window from `now`, waiting for
    // `requestId` when one is given. Never fails; safe from any thread.
    virtual void open(const std::optional<std::string>& requestId, contracts::Timestamp now) = 0;

    // The parent answered these requests; the window closes once none is left waiting. Never
    // fails; safe from any thread.
    virtual void markAnswered(const std::vector<std::string>& requestIds) = 0;
};

}  // namespace norvale::daemon
