#pragma once
// Waits for the daemon's access record to appear or to report the access as granted, polling it on
// an injected clock and sleep. Never fails: time-out and cancellation are results.

#include <functional>
#include <optional>
#include <stop_token>

#include "norvale/contracts/lumisk_access_status.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts {

class LumiskAccessWait {
public:
    static constexpr double defaultTimeout = 300;       // seconds
    static constexpr double defaultPollInterval = 2;    // seconds
    static constexpr double timestampResolution = 1;    // slack when comparing with `reportedSince`
    static constexpr double minimumPollInterval = 0.05;

    using Read = std::function<std::optional<LumiskAccessStatus>()>;
    using Now = std::function<Timestamp()>;
    // Pauses for the seconds given, ending early (and normally) when the stop token is triggered.
    using Sleep = std::function<void(double seconds, std::stop_token stop)>;

    struct Options {
        double timeout = defaultTimeout;          // below 0 or NaN: 0
        double pollInterval = defaultPollInterval;  // below 0.05 s or NaN: 0.05 s
        std::optional<Timestamp> reportedSince{};  // only reports made since then count
        Read read{};    // none: the record at the installed access-record path
        Now now{};      // none: the system clock
        Sleep sleep{};  // none: a real sleep that a stop request cuts short
    };

    struct Outcome {
        enum class Kind { granted, timedOut, cancelled };
        Kind kind = Kind::granted;
        std::optional<bool> lastReport{};  // the last read's report; none for granted

        static Outcome granted() { return {Kind::granted, std::nullopt}; }
        static Outcome timedOut(std::optional<bool> lastReport) { return {Kind::timedOut, lastReport}; }
        static Outcome cancelled(std::optional<bool> lastReport) { return {Kind::cancelled, lastReport}; }
        bool operator==(const Outcome&) const = default;
    };

    LumiskAccessWait();
    explicit LumiskAccessWait(Options options);

    double timeout() const { return options_.timeout; }
    double pollInterval() const { return options_.pollInterval; }

    // The current record's `fullDiskAccess`; none when there is no record or it was checked more
    // than `timestampResolution` before `reportedSince`.
    std::optional<bool> currentReport() const;

    // Reads at once, then every poll interval, until a report (true or false) appears, `within`
    // seconds pass or `stop` is requested (seen only after a read); none unless a report appeared.
    std::optional<bool> firstReport(double within, std::stop_token stop = {}) const;

    // Reads at once, then every poll interval, handing every read's report to `onReport` (awaited,
    // its time counting against the time-out), until a report of true (granted), a stop request
    // seen after a read (cancelled) or the time-out (timed out).
    Outcome run(const std::function<void(std::optional<bool>)>& onReport, std::stop_token stop = {}) const;

private:
    double secondsNow() const;

    Options options_;
};

}  // namespace norvale::contracts
