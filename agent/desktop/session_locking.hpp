#pragma once
// Locking the login session when a device lock is due.

namespace norvale::agent {

class SessionLocking {
public:
    virtual ~SessionLocking() = default;
    // Locks the session the agent runs in; true when it was locked. Never throws; blocks the caller
    // until the lock is done or has failed (at most some seconds). Failures are logged.
    virtual bool lockWorkStation() = 0;
};

}  // namespace norvale::agent
