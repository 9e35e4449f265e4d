#pragma once
// Where single web visits go for the parent's report: the web-visit observation store implements
// this. Recording never fails towards the caller.

#include <string_view>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class WebVisitObservationRecording {
public:
    virtual ~WebVisitObservationRecording() = default;

    // One visit of the child to `host`; `blocked` when the page was blocked for the child.
    virtual void recordVisit(std::string_view subjectPlatformId, std::string_view host,
                             std::string_view registrableDomain, bool blocked,
                             contracts::Timestamp observedAtUtc) = 0;
};

}  // namespace norvale::daemon
