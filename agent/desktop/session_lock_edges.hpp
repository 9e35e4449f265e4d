#pragma once
// Where the session's lock and unlock edges come from.

#include <functional>
#include <string_view>

namespace norvale::agent {

class SessionLockEdgeSource {
public:
    virtual ~SessionLockEdgeSource() = default;
    // Begins calling `onEdge` on the main thread with "locked" or "unlocked" for every change of the
    // session's lock state, for the life of the source. False when the session cannot be watched
    // (nothing is called then; it may be tried again).
    virtual bool startWatching(std::function<void(std::string_view edge)> onEdge) = 0;
};

}  // namespace norvale::agent
