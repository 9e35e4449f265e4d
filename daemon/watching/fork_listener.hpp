#pragma once
// Told of each fork of a followed person's process the moment the lifecycle watcher hears it, on
// the watcher's own thread, before the watcher handles its next event: what the listener does
// there (stop the fork, say) is done before the fork can run far. By then the records hold the
// fork as running its parent's run.
//
// The listener may take the fork in hand: the watcher then goes on to its next event and makes
// nothing more of this one (a copy of a blocked program is then no start at once).

#include <cstdint>

namespace norvale::daemon {

class ForkListener {
public:
    virtual ~ForkListener() = default;

    // `parent`, a followed person's process, forked `child`. True when the listener took the fork
    // in hand. Must be quick and must not call back into the watcher.
    virtual bool forked(std::int64_t parent, std::int64_t child) = 0;
};

}  // namespace norvale::daemon
