// norvale-vantor-event-outbox-writer FILE COMPACTION_MINIMUM_BYTES
// Records events into the outbox at FILE without end, printing each returned id on its own line
// (unbuffered) as soon as the call returns.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cloud/events/vantor_event_outbox.hpp"
#include "norvale/platform/write_all.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    norvale::platform::SystemWallClock clock;
    norvale::platform::CapturingLogSink log;
    // Nothing is ever dropped, so every printed id must come back.
    norvale::daemon::VantorEventOutbox outbox(argv[1], nullptr, 1'000'000'000, 1e9, clock, &log,
                                              {.compactionMinimumBytes = std::strtoull(argv[2], nullptr, 10)});
    for (std::int64_t i = 0;; ++i) {
        const auto id = outbox.record("time_warning", "1001", clock.now(), {{"n", i}, {"path", "/Applications/Game.app"}});
        if (!norvale::platform::writeAll(STDOUT_FILENO, id + "\n")) return 1;
    }
}
