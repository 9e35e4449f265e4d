#pragma once
// What the sync worker reads of the request answer window (the stretch of time after a child's
// request during which the parent's answer is looked for more often): whether it is open, and how
// often to look meanwhile. The window itself belongs to the parent's requests and answers; the
// worker only paces its sync checks by it.

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class AnswerWindowReading {
public:
    virtual ~AnswerWindowReading() = default;

    // Whether the window is open at `now`. Safe from any thread.
    virtual bool isOpen(contracts::Timestamp now) = 0;
    // The seconds between two sync checks while it is open.
    virtual double pollInterval() const = 0;
};

}  // namespace norvale::daemon
