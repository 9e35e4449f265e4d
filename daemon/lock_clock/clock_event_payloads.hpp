#pragma once
// The payloads of the trusted clock's four diagnostic events. Every field is always written: an
// absent value stands in the line as null. Dates are written in the diagnostic log's form.

#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/nullable.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// The clock switched between following a fresh server observation and running on its own.
struct ClockSourceChangedPayload {
    static constexpr std::string_view event = "clock_source_changed";

    std::string from{};                         // "server" or "monotonic"
    std::string to{};                           // "server" or "monotonic"
    std::string reason{};                       // "no_observation", "observation_stale" or "observation_fresh"
    NullableInteger observationAgeSeconds{};    // negative when stamped later than the sample
    NullableTimestamp serverProjectedUtc{};     // the observed server time carried forward
    contracts::Timestamp trustedUtc{};          // trusted time after the sample

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ClockSourceChangedPayload;
        return record<R>(required("from", &R::from), required("to", &R::to), required("reason", &R::reason),
                         defaulted("observationAgeSeconds", &R::observationAgeSeconds),
                         defaulted("serverProjectedUtc", &R::serverProjectedUtc),
                         required("trustedUtc", &R::trustedUtc));
    }
};

// Trusted time moved forward by more than the tolerance because the anchor moved.
struct ClockReanchoredPayload {
    static constexpr std::string_view event = "clock_reanchored";

    contracts::Timestamp wallUtc{};
    contracts::Timestamp previousTrustedUtc{};
    NullableTimestamp serverProjectedUtc{};     // null when anchored from the offline budget
    std::int64_t driftSeconds = 0;              // how far trusted time moved, whole seconds
    std::string source{};                       // "server_date" or "offline_drift_budget"
    NullableInteger observationAgeSeconds{};    // null when anchored from the offline budget
    NullableInteger episode{};                  // the tamper episode open at the time, if any

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ClockReanchoredPayload;
        return record<R>(required("wallUtc", &R::wallUtc), required("previousTrustedUtc", &R::previousTrustedUtc),
                         defaulted("serverProjectedUtc", &R::serverProjectedUtc),
                         required("driftSeconds", &R::driftSeconds), required("source", &R::source),
                         defaulted("observationAgeSeconds", &R::observationAgeSeconds),
                         defaulted("episode", &R::episode));
    }
};

// A tamper episode ended: the clock accepts the wall clock again.
struct ClockTamperClearedPayload {
    static constexpr std::string_view event = "clock_tamper_cleared";

    std::string reason{};             // "reanchored" or "wall_agrees"
    std::int64_t episode = 0;
    contracts::Timestamp wallUtc{};
    contracts::Timestamp trustedUtc{};
    std::int64_t driftSeconds = 0;    // wall minus reference, whole seconds
    std::int64_t clampedSamples = 0;  // samples of the episode that refused the wall clock
    std::int64_t episodeSeconds = 0;  // monotonic length of the episode, whole seconds

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ClockTamperClearedPayload;
        return record<R>(required("reason", &R::reason), required("episode", &R::episode),
                         required("wallUtc", &R::wallUtc), required("trustedUtc", &R::trustedUtc),
                         required("driftSeconds", &R::driftSeconds), required("clampedSamples", &R::clampedSamples),
                         required("episodeSeconds", &R::episodeSeconds));
    }
};

// The clock refused the wall clock: a new episode, or an open one whose drift moved on.
struct ClockTamperDetectedPayload {
    static constexpr std::string_view event = "clock_tamper_detected";

    contracts::Timestamp wallUtc{};
    contracts::Timestamp trustedUtc{};          // the time enforcement goes on using
    std::int64_t driftSeconds = 0;              // wall minus reference, whole seconds; positive: ahead
    std::string direction{};                    // "forward" or "backward"
    std::int64_t episode = 0;                   // 1 for the first episode of a run
    std::string reason{};                       // "episode_started" or "drift_changed"
    std::string corroboration{};                // "backward_never_accepted", "no_observation",
                                                // "observation_stale" or "server_disagrees"
    NullableTimestamp serverProjectedUtc{};
    NullableInteger observationAgeSeconds{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ClockTamperDetectedPayload;
        return record<R>(required("wallUtc", &R::wallUtc), required("trustedUtc", &R::trustedUtc),
                         required("driftSeconds", &R::driftSeconds), required("direction", &R::direction),
                         required("episode", &R::episode), required("reason", &R::reason),
                         required("corroboration", &R::corroboration),
                         defaulted("serverProjectedUtc", &R::serverProjectedUtc),
                         defaulted("observationAgeSeconds", &R::observationAgeSeconds));
    }
};

}  // namespace norvale::daemon
