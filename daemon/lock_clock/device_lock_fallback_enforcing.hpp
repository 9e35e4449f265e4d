#pragma once
// The last resort when a device lock is owed and the child's session agent does not answer: log
// the child out.

#include <string_view>

namespace norvale::daemon {

class DeviceLockFallbackEnforcing {
public:
    virtual ~DeviceLockFallbackEnforcing() = default;
    // Logs out every session of `subjectPlatformId` (a decimal uid), or only records that it would.
    // `reason` goes into the log and the record. Returns when the attempt is over and recorded;
    // nothing is reported to the caller and nothing is retried.
    virtual void enforceLogout(std::string_view subjectPlatformId, std::string_view reason) = 0;
};

}  // namespace norvale::daemon
