#pragma once
// Liveness of the web-filter extension, per child and browser. A pair is "armed" from its first
// beat on and stays armed for good (the armed pairs survive restarts in a state file); the time of
// the last beat is kept on the uptime clock, in memory only, so that setting the wall clock can
// neither fake a beat nor fake a silence, and after a restart every armed pair waits for its first
// beat again.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/uptime_clock.hpp"

namespace norvale::daemon {

// One child's browser as the state file keeps it.
struct LumiskLivenessRecord {
    std::string userSid{};  // the child's subject id (decimal uid), trimmed
    std::string browser{};  // normalised browser name
    contracts::Timestamp firstSeenAtUtc{};
    // Receipt time of the latest beat: in memory after every beat, in the file as of its last save.
    std::optional<contracts::Timestamp> lastPersistedBeatAtUtc{};
    std::string extensionVersion{};  // last non-empty version reported, trimmed; may be empty

    bool operator==(const LumiskLivenessRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = LumiskLivenessRecord;
        return record<R>(required("userSid", &R::userSid), required("browser", &R::browser),
                         required("firstSeenAtUtc", &R::firstSeenAtUtc),
                         optional("lastPersistedBeatAtUtc", &R::lastPersistedBeatAtUtc),
                         required("extensionVersion", &R::extensionVersion));
    }
};

// The state file: {"armed":[...]} on one line, keys sorted, records ordered by user then browser,
// times in whole seconds with "Z".
struct LumiskLivenessStateDocument {
    std::vector<LumiskLivenessRecord> armed{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = LumiskLivenessStateDocument;
        return record<R>(required("armed", &R::armed));
    }
};

// What a beat changed: first sight of the pair, or a beat after a silence longer than the grace.
enum class LumiskLivenessEdge { none, armed, recovered };

// Where a child's browser stands: never beat, beating, armed but not heard since the daemon
// started, or silent for longer than the grace window.
enum class LumiskLivenessStatus { neverArmed, live, awaitingFirstBeat, silent };

class LumiskLivenessStore {
public:
    // The largest state file read; a bigger one counts as unreadable. Records are few (one per child
    // and known browser) and each is small, so a file the store wrote never comes near it.
    static constexpr std::size_t maxStateFileBytes = 4 * 1024 * 1024;
    // The longest extension version kept (extension versions are a few numbers and dots); a longer
    // one is taken as none.
    static constexpr std::size_t maxExtensionVersionBytes = 64;
    // Appended to the name of a state file that could not be read when it is set aside.
    static constexpr std::string_view unreadableSuffix = ".unreadable";

    // Loads `stateFilePath` (an absolute path); a missing file gives an empty store. A file that
    // cannot be read (oversized, not a regular file, undecodable) gives an empty store too, but is
    // first renamed to its name + unreadableSuffix and logged, so that no save replaces the records
    // it may hold. A loaded version longer than maxExtensionVersionBytes is dropped, its record kept.
    // `uptime` measures silences and must outlive the store; log lines go to `logSink`, or to the
    // default sink when null.
    LumiskLivenessStore(std::filesystem::path stateFilePath, const platform::UptimeClock& uptime,
                        platform::LogSink* logSink = nullptr);

    LumiskLivenessStore(const LumiskLivenessStore&) = delete;
    LumiskLivenessStore& operator=(const LumiskLivenessStore&) = delete;

    // The browser name trimmed and lower-cased when it is "safari", "edge", "chrome", "brave" or
    // "firefox"; the empty text for anything else.
    static std::string normalizeBrowser(std::optional<std::string_view> browser);

    // Records one beat of the pair (subject trimmed, browser normalised; an empty one of them
    // changes nothing and gives none). The file is rewritten only on armed, on recovered and when
    // a new non-empty version replaces the stored one; a failed write is logged and the beat stands.
    // A version longer than maxExtensionVersionBytes counts as none.
    LumiskLivenessEdge recordBeat(std::string_view subjectPlatformId, std::string_view browser,
                                  std::optional<std::string_view> extensionVersion,
                                  contracts::Timestamp receivedAtUtc, double graceWindow);

    LumiskLivenessStatus status(std::string_view subjectPlatformId, std::string_view browser,
                                double graceWindow) const;

    // Seconds since the pair's last beat in this process (never below 0); none when there was none.
    std::optional<double> secondsSinceLastBeat(std::string_view subjectPlatformId, std::string_view browser) const;

    // The browsers of every pair, for any child, whose latest beat was received at or after `since`.
    std::set<std::string> browsersBeating(contracts::Timestamp since) const;

    // Every record, ordered by user then browser.
    std::vector<LumiskLivenessRecord> armedPairs() const;

    const std::filesystem::path& stateFilePath() const { return stateFilePath_; }

private:
    void save() const;  // with mutex_ held

    const std::filesystem::path stateFilePath_;
    const platform::UptimeClock& uptime_;
    const platform::Logger logger_;
    mutable std::mutex mutex_;
    std::map<std::string, LumiskLivenessRecord> byKey_;  // "subject|browser"; never shrinks
    std::map<std::string, double> lastBeatUptimeByKey_;  // this process's beats only
};

}  // namespace norvale::daemon
