#pragma once
// How the daemon last started and stopped, remembered across its restarts and across reboots in one
// small JSON file ("state/vantor-beacon-state.json"): the starts within the current boot, whether
// the last run stopped cleanly or by the watchdog, and when the last daily heartbeat went out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class VantorBeaconState {
public:
    static constexpr std::chrono::seconds heartbeatInterval{86400};

    // The file's one object. Keys are the field names; dates are whole-second UTC texts, and a date
    // in any other form makes the whole record unreadable.
    struct Record {
        std::int64_t bootId = 0;  // boot time in whole seconds since 1970, 0 when unavailable
        std::int64_t starts = 0;  // starts within this boot id, the last included
        bool cleanStop = false;   // the run of the last start has stopped cleanly
        std::optional<contracts::Timestamp> lastStart{};
        std::optional<contracts::Timestamp> lastHeartbeat{};
        std::optional<std::int64_t> watchdogStallSeconds{};  // the last run was ended by the watchdog

        bool operator==(const Record&) const = default;

        static constexpr auto describe() {
            using namespace contracts::coding;
            using R = Record;
            return record<R>(required("bootId", &R::bootId), required("starts", &R::starts),
                             required("cleanStop", &R::cleanStop), optional("lastStart", &R::lastStart),
                             optional("lastHeartbeat", &R::lastHeartbeat),
                             optional("watchdogStallSeconds", &R::watchdogStallSeconds));
        }
    };

    // What a recorded start learned.
    struct StartOutcome {
        bool uncleanPrevious = false;                          // the run before did not stop cleanly
        std::int64_t startsSinceBoot = 1;                      // this start's number within its boot id
        bool shouldSend = true;                                // this start is reported by a start beacon
        std::optional<contracts::Timestamp> previousStart{};   // the previous run's start
        std::optional<std::int64_t> watchdogStallSeconds{};    // the stall that ended the previous run

        bool operator==(const StartOutcome&) const = default;
    };

    // `dataRoot`/state/vantor-beacon-state.json.
    static std::filesystem::path defaultURL(const std::filesystem::path& dataRoot);

    // Whether start number `start` of a boot is reported: 1 to 5, then 10, 20, 50, 100, 200, 500, ...
    static bool shouldSendStart(std::int64_t start);

    // Touches no file.
    explicit VantorBeaconState(std::filesystem::path url);

    const std::filesystem::path& url() const { return url_; }

    // Counts a start at `now` within `bootId` and rewrites the file: not cleanly stopped yet, the
    // heartbeat stamp carried over, the watchdog mark handed to this one start and cleared. A missing
    // or unreadable file counts as no earlier start.
    StartOutcome recordStart(std::int64_t bootId, contracts::Timestamp now);

    // Marks the run of the last start as cleanly stopped. Without a record, does nothing.
    void markCleanStop();

    // Records that the watchdog ends this run after `stallSeconds`. Without a record, does nothing.
    void markWatchdogExit(std::int64_t stallSeconds);

    // True when no heartbeat is recorded, the last one is a heartbeatInterval or more before
    // `now`, or `now` lies before it (the clock went back). Writes nothing.
    bool heartbeatDue(contracts::Timestamp now);

    // Stamps the record with a heartbeat at `now`. Without a record, does nothing.
    void recordHeartbeat(contracts::Timestamp now);

    // Every operation is one read, change and write with respect to the others of this instance;
    // none fails or logs, and a write that fails leaves the old file in place.

private:
    std::optional<Record> read() const;
    void write(const Record& record) const;

    const std::filesystem::path url_;
    std::mutex lock_;
};

}  // namespace norvale::daemon
