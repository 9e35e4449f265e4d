#pragma once
// What the monitoring loop needs of the trusted clock: the trusted time now, and a sample that
// compares it with the wall clock and the service's time (and saves its mark when due). The
// tamper-resistant clock is the daemon's one implementation; tests give a fake.

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class TrustedClock {
public:
    virtual ~TrustedClock() = default;

    // Trusted time now; never earlier than a time returned before. Safe from any thread.
    virtual contracts::Timestamp nowUtc() = 0;
    // One comparison with the wall clock and the service's time; saves the high-water mark when it
    // has moved far enough, or always when `forcePersist`. Never fails.
    virtual void sample(bool forcePersist) = 0;
};

}  // namespace norvale::daemon
