#pragma once
// Every local account (by uid) ever seen in use on this machine, so that an account seen for the
// first time can be reported to the service at once. The set survives restarts in a state file;
// the "report pending" flag lives in memory only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

// One first sighting.
struct SeenAccountRecord {
    double firstObservedAtUtc = 0;  // seconds, with fraction, since 2001-01-01T00:00:00Z
    std::string trigger{};          // what caused the sighting ("session_observed")

    bool operator==(const SeenAccountRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SeenAccountRecord;
        return record<R>(required("firstObservedAtUtc", &R::firstObservedAtUtc), required("trigger", &R::trigger));
    }
};

// The state file: {"records":{"<uid>":{...}},"schemaVersion":1} on one line, keys sorted.
struct SeenAccountStateDocument {
    std::int64_t schemaVersion = 1;  // any value is accepted when read
    std::map<std::string, SeenAccountRecord> records{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SeenAccountStateDocument;
        return record<R>(required("schemaVersion", &R::schemaVersion), required("records", &R::records));
    }
};

class SeenLocalAccountStore {
public:
    static constexpr std::int64_t lastObservableUid = 2147483646;

    // Loads `stateFilePath` (an absolute path); a missing, unreadable or malformed file gives an
    // empty store, silently, and nothing is written while loading. Uids from `firstObservableUid`
    // to lastObservableUid are observable. `clock` stamps first sightings and must outlive the
    // store; log lines go to `logSink`, or to the default sink when null.
    SeenLocalAccountStore(std::filesystem::path stateFilePath, const platform::WallClock& clock,
                          std::uint32_t firstObservableUid = platform::firstPersonUid(),
                          platform::LogSink* logSink = nullptr);

    SeenLocalAccountStore(const SeenLocalAccountStore&) = delete;
    SeenLocalAccountStore& operator=(const SeenLocalAccountStore&) = delete;

    // `uid` with blanks and line breaks trimmed is a decimal number (one optional sign) from
    // `firstObservableUid` to lastObservableUid.
    static bool isObservableUid(std::string_view uid, std::uint32_t firstObservableUid);

    // A record exists under the trimmed `uid`, whatever its range.
    bool isSeen(std::string_view uid) const;

    // Records the first sighting of the trimmed `uid` and raises the pending flag; true only when a
    // record was added (also when it could not be saved, which is logged). The whole set is saved
    // before this returns. A uid that is not observable, or already seen, changes nothing.
    bool tryMarkObserved(std::string_view uid, std::string_view trigger);

    // Whether a new uid was marked since the last call; lowers the flag in the same step.
    bool consumePendingReport();

private:
    void persist() const;  // with mutex_ held

    const std::filesystem::path stateFilePath_;
    const platform::WallClock& clock_;
    const std::uint32_t firstObservableUid_;
    const platform::Logger logger_;
    mutable std::mutex mutex_;
    std::map<std::string, SeenAccountRecord> records_;
    bool pendingReport_ = false;
};

}  // namespace norvale::daemon
