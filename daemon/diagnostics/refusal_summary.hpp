#pragma once
// Refusals of one kind told once a minute. A client that floods a server with connections would
// otherwise have each refusal write its diagnostic record and its system-log line, and push the
// history a parent relies on out of both logs. The first refusal of a kind is told at once; those
// that follow within the minute are only counted, and told as one record with their count when the
// minute ends. A kind is what a reader tells apart: a reason and the account refused, say.
//
// Threads: any number of threads note refusals at once; one mutex guards the counts and is never
// held while a refusal is told. A thread of its own tells the counts of ended minutes, so that the
// last minute of a flood is told even when no refusal follows it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/uptime_clock.hpp"

namespace norvale::daemon {

class RefusalSummary {
public:
    // Tells refusals: writes the record and the log line for `count` refusals of one kind (1 for a
    // refusal told at once).
    using Teller = std::function<void(std::int64_t count)>;

    static constexpr std::chrono::seconds defaultWindow{60};

    // `clock` and `sleeper` (the system's when null) must outlive the summary. Tells nothing and
    // starts no thread until a refusal is noted.
    explicit RefusalSummary(const platform::UptimeClock& clock, platform::Sleeper* sleeper = nullptr,
                            std::chrono::duration<double> window = defaultWindow);
    // Tells every count still held.
    ~RefusalSummary();

    RefusalSummary(const RefusalSummary&) = delete;
    RefusalSummary& operator=(const RefusalSummary&) = delete;

    // One refusal of `kind`, told through `tell`: at once (count 1) when nothing of its kind was told
    // within the window; otherwise counted, and told with the count when the window ends, through
    // the `tell` of the latest refusal. A refusal after a window ended with refusals untold is told
    // at once together with them.
    void note(const std::string& kind, Teller tell);

    // Tells the counts of every kind whose window has ended.
    void tellEnded();
    // Tells every count held, windows ended or not.
    void tellAll();

private:
    struct Kind {
        double toldAt = 0;    // uptime seconds of the last telling
        std::int64_t held = 0;  // refusals since, not told
        Teller tell;          // of the latest refusal held
    };
    using Due = std::vector<std::pair<Teller, std::int64_t>>;

    Due takeDue(bool ended);
    static void tellEach(const Due& due);
    void startTellingLocked();

    const platform::UptimeClock& clock_;
    platform::Sleeper* sleeper_;
    const double window_;
    std::mutex mutex_;
    std::map<std::string, Kind> kinds_;
    std::jthread teller_;  // started with the first refusal
};

}  // namespace norvale::daemon
