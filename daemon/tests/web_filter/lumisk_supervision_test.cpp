#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "companion/companion_notification_publisher.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "lumisk_test_support.hpp"
#include "monitoring/process_endings.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "safari_extension_settings_support.hpp"
#include "web_filter/browser_process_grouping.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_host_probe.hpp"
#include "web_filter/lumisk_liveness.hpp"
#include "web_filter/safari_extension_record_store.hpp"

namespace norvale::daemon::lumisk_supervision_test {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;
using Timestamp = contracts::Timestamp;

const Timestamp start = testing::lumiskStart;
const std::set<std::string> children{"501", "502"};

// Every call the fakes see, in the order they see it.
struct Journal {
    Texts lines;
};

// Notes every ending started, which the sweep never waits for.
class JournalEndings final : public ProcessEndings {
public:
    explicit JournalEndings(Journal& journal) : journal_(journal) {}
    Begun start(Request request, Done, IfUnderWay) override {
        journal_.lines.push_back("kill " + std::to_string(request.processId) + " " + request.appName + " " +
                                 request.userSid + " " + request.reason);
        // A refused ending must not spare the processes after it.
        return request.processId % 2 == 1 ? Begun::started : Begun::refused;
    }

private:
    Journal& journal_;
};

class JournalWake final : public platform::WakeNotificationPosting {
public:
    std::expected<void, std::error_code> post() override { return {}; }
};

class ScriptedProbe final : public LumiskHostProbe {
public:
    bool isHealthy(std::string_view browser) const override { return !broken.contains(std::string(browser)); }
    std::set<std::string> broken;
};

// The children's Safari settings files in memory: a write is what the next read gives back.
class JournalRecords final : public SafariExtensionRecordStore {
public:
    explicit JournalRecords(Journal& journal) : journal_(journal) {}
    bool hasFullDiskAccess() const override {
        journal_.lines.push_back("access");
        return fullDiskAccess;
    }
    SafariExtensionRecordRead read(std::string_view uid) const override {
        journal_.lines.push_back("read " + std::string(uid));
        if (!fullDiskAccess) return SafariExtensionRecordRead::noFullDiskAccess();
        const auto found = files.find(std::string(uid));
        if (found == files.end()) return SafariExtensionRecordRead::missing();
        return SafariExtensionRecordRead::data(found->second);
    }
    bool write(std::string_view uid, std::string_view data) const override {
        journal_.lines.push_back("write " + std::string(uid));
        files[std::string(uid)] = std::string(data);
        return true;
    }

    bool fullDiskAccess = true;
    mutable std::map<std::string, std::string> files;

private:
    Journal& journal_;
};

// Reads no /proc: every process is a main process unless a test says otherwise.
class FakeTree final : public BrowserProcessTreeReading {
public:
    struct Entry {
        std::string commandLine;
        std::int64_t parent = 1;
        std::string executable;
    };
    std::optional<std::string> commandLine(std::int64_t pid) const override {
        const auto found = entries.find(pid);
        if (found == entries.end()) return std::nullopt;
        return found->second.commandLine;
    }
    std::optional<std::int64_t> parentProcessId(std::int64_t pid) const override {
        const auto found = entries.find(pid);
        if (found == entries.end()) return std::nullopt;
        return found->second.parent;
    }
    std::optional<std::string> executablePath(std::int64_t pid) const override {
        const auto found = entries.find(pid);
        if (found == entries.end()) return std::nullopt;
        return found->second.executable;
    }
    std::map<std::int64_t, Entry> entries;
};

// One process of a sweep; `ageSeconds` is counted back from the sweep's time, none: unknown.
struct Proc {
    std::int64_t pid;
    std::string owner;
    std::string appName;
    std::optional<std::string> bundleId = std::nullopt;
    std::optional<double> ageSeconds = 3600;
};

struct Beat {
    std::string uid;
    std::string browser;
    double atUptime = 0;
};

struct Sweep {
    double at;  // seconds after the start, on both the wall clock and the uptime clock
    std::vector<Proc> processes;
    Texts expected;  // journal, then notices, then beacons, then diagnostic events
    std::set<std::string> brokenHosts = {};
};

struct Case {
    std::string name;
    std::vector<Sweep> sweeps;
    std::vector<Beat> beats = {{"501", "chrome"}, {"501", "brave"}, {"502", "brave"}, {"501", "safari"}};
    std::int64_t graceSetting = 90;
    bool blockingOn = true;
    bool withRecords = false;
    std::optional<std::string> safariRecord = std::nullopt;  // child 501's settings file; none: no file
    bool fullDiskAccess = true;
    // Pid 8 is a renderer of pid 7 (same executable); pid 6 only claims to be one.
    bool withHelpers = false;
    bool firstSweepStaysEmpty = false;
};

Timestamp at(double seconds) {
    return start + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

std::string seconds(const contracts::coding::Json& value) {
    if (value.is_null()) return "none";
    return std::to_string(std::llround(value.get<double>()));
}

std::string describe(const contracts::coding::Json& line) {
    const std::string event = line["event"].get<std::string>();
    const auto& p = line["payload"];
    if (event == "lumisk_unsupervised_block") {
        std::string pids;
        for (const auto& pid : p["process_ids"]) pids += (pids.empty() ? "" : ",") + std::to_string(pid.get<std::int64_t>());
        return "block " + p["subject_platform_id"].get<std::string>() + " " + p["browser"].get<std::string>() + " " +
               p["tracking_key"].get<std::string>() + " " + p["reason_code"].get<std::string>() + " " +
               p["outcome"].get<std::string>() + " [" + pids + "] beat=" + seconds(p["seconds_since_last_beat"]) +
               " grace=" + std::to_string(p["grace_seconds"].get<std::int64_t>()) +
               " at=" + p["occurred_at_utc"].get<std::string>();
    }
    if (event == "lumisk_host_unavailable") {
        return "host " + p["subject_platform_id"].get<std::string>() + " " + p["browser"].get<std::string>() + " " +
               p["reason_code"].get<std::string>() + " beat=" + seconds(p["seconds_since_last_beat"]);
    }
    if (event == "lumisk_full_disk_access") {
        return std::string("fda ") + (p["granted"].get<bool>() ? "1 " : "0 ") + p["observed_by"].get<std::string>();
    }
    if (event == "lumisk_reenable") {
        return "reenable " + p["subject_platform_id"].get<std::string>() + " " + p["browser"].get<std::string>() + " " +
               p["trigger"].get<std::string>() + " " + p["result"].get<std::string>();
    }
    return event;
}

class Harness {
public:
    explicit Harness(const Case& c)
        : clock(start),
          diagnostics({.enabled = true, .filePath = root / "logs/monitor.jsonl"}, clock, testing::systemFiles()),
          publisher(notices, wake, clock),
          records(journal) {
        if (c.safariRecord) records.files["501"] = *c.safariRecord;
        records.fullDiskAccess = c.fullDiskAccess;
        MonitoringOptions options;
        options.lumiskLivenessGraceSeconds = c.graceSetting;
        options.enableLumiskUnsupervisedBlock = c.blockingOn;
        store = std::make_unique<LumiskLivenessStore>(root / "state/lumisk-liveness.json", uptime, &log);
        coordinator = std::make_unique<LumiskCoordinator>(LumiskCoordinator::Dependencies{
            .policyCoreHost = &engine,
            .diagnostics = &diagnostics,
            .endings = &endings,
            .notificationPublisher = &publisher,
            .livenessStore = store.get(),
            .hostProbe = &probe,
            .options = options,
            .beacons = &beacons,
            .extensionRecords = c.withRecords ? &records : nullptr,
            .wallClock = &clock,
            .logSink = &log,
            .processTree = &tree,
        });
        if (c.withHelpers) {
            tree.entries[7] = {"/opt/google/chrome/chrome", 1, "/opt/google/chrome/chrome"};
            tree.entries[8] = {"/opt/google/chrome/chrome --type=renderer --lang=en", 7, "/opt/google/chrome/chrome"};
            tree.entries[6] = {std::string("chrome\0--type=renderer", 22), 1, "/opt/google/chrome/chrome"};
        }
        for (const Beat& beat : c.beats) {
            uptime.set(beat.atUptime);
            store->recordBeat(beat.uid, beat.browser, "1.0", at(beat.atUptime), 90);
        }
    }

    // What one sweep did, as the case's expectations spell it.
    Texts sweep(const Sweep& s) {
        journal.lines.clear();
        probe.broken = s.brokenHosts;
        uptime.set(s.at);
        std::vector<LumiskCoordinating::BrowserProcess> processes;
        for (const Proc& p : s.processes) {
            std::optional<Timestamp> created;
            if (p.ageSeconds) created = at(s.at - *p.ageSeconds);
            processes.push_back({.snapshot = {.processId = p.pid, .appName = p.appName, .userSid = p.owner, .executablePath = {},
                                              .executablePathVerified = false,
                                              .creationUtc = created},
                                 .bundleId = p.bundleId});
        }
        coordinator->enforceSupervision(children, processes, at(s.at));

        Texts out = journal.lines;
        for (const std::string uid : {"501", "502", "503"}) {
            for (const auto& notice : notices->dequeueAll(uid)) {
                out.push_back("notice " + notice.userSid + " " + notice.kind + " " + notice.appName + " " +
                              notice.trackingKey);
            }
        }
        {
            std::lock_guard lock(mutex_);
            for (const std::string& code : sent_) out.push_back("beacon " + code);
            sent_.clear();
        }
        const auto file = root / "logs/monitor.jsonl";
        if (std::filesystem::exists(file)) {
            std::istringstream in(testing::TemporaryDirectory::read(file));
            std::size_t index = 0;
            for (std::string line; std::getline(in, line); ++index) {
                if (index < linesSeen_) continue;
                out.push_back(describe(contracts::coding::Json::parse(line)));
            }
            linesSeen_ = index;
        }
        return out;
    }

private:
    std::mutex mutex_;
    Texts sent_;
    std::size_t linesSeen_ = 0;

public:
    testing::TemporaryDirectory root;
    platform::testing::FakeWallClock clock;
    platform::testing::FakeTime uptime{0};
    MonitorDiagnostics diagnostics;
    platform::CapturingLogSink log;
    testing::ScriptedEngine engine;
    Journal journal;
    JournalEndings endings{journal};
    std::shared_ptr<CompanionNotificationStore> notices = std::make_shared<CompanionNotificationStore>();
    JournalWake wake;
    CompanionNotificationPublisher publisher;
    ScriptedProbe probe;
    JournalRecords records;
    FakeTree tree;
    LumiskBeaconSink beacons{[this](Texts codes) {
                                 std::lock_guard lock(mutex_);
                                 sent_.insert(sent_.end(), codes.begin(), codes.end());
                             },
                             [] { return start; }};
    std::unique_ptr<LumiskLivenessStore> store;
    std::unique_ptr<LumiskCoordinator> coordinator;
};

const std::string chromeKill = " lumisk:chrome 501 blocked_lumisk_unsupervised";
const std::string braveKill = " lumisk:brave 501 blocked_lumisk_unsupervised";
const Proc chrome7{7, "501", "chrome"};
const Proc chrome9{9, "501", "chrome"};
// Switched on, but not granted every website.
const std::string safariRecordWithoutAllSites = testing::settingsXml(testing::entryXml(
    testing::lumiskExtensionId, "<key>Enabled</key><true/><key>AllowInPrivateBrowsing</key><true/>"));

std::vector<Case> cases() {
    return {
        {.name = "blocking off: only the access note, nothing judged and no first sweep",
         .sweeps = {{0, {chrome7}, {"access", "fda 1 sweep"}}, {500, {chrome7}, {"access"}}},
         .blockingOn = false,
         .withRecords = true,
         .firstSweepStaysEmpty = true},
        {.name = "nothing is judged until more than the grace window after the first sweep",
         .sweeps = {{10, {chrome7}, {}},
                    {100, {chrome7}, {}},
                    {100.5, {chrome7},
                     {"kill 7" + chromeKill, "notice 501 lumisk_off Google Chrome lumisk:chrome", "beacon v-lk-blk-chrome",
                      "block 501 chrome lumisk:chrome blocked_lumisk_unsupervised Unsupervised [7] beat=101 grace=90 "
                      "at=2026-03-02T09:01:40.500Z"}}}},
        {.name = "a grace of 0 acts as one second",
         .sweeps = {{5, {chrome7}, {}},
                    {6, {chrome7}, {}},
                    {6.5, {chrome7},
                     {"kill 7" + chromeKill, "notice 501 lumisk_off Google Chrome lumisk:chrome", "beacon v-lk-blk-chrome",
                      "block 501 chrome lumisk:chrome blocked_lumisk_unsupervised Unsupervised [7] beat=7 grace=1 "
                      "at=2026-03-02T09:00:06.500Z"}}},
         .graceSetting = 0},
        {.name = "a silent Chrome: ascending kills, one notice per episode, silent re-blocks, a new episode after closing",
         .sweeps = {{0, {}, {}},
                    {200, {chrome9, chrome7, chrome9, {8, "501", "chrome"}, {6, "501", "chrome"}},
                     {"kill 6" + chromeKill, "kill 7" + chromeKill, "kill 9" + chromeKill,
                      "notice 501 lumisk_off Google Chrome lumisk:chrome", "beacon v-lk-blk-chrome",
                      "block 501 chrome lumisk:chrome blocked_lumisk_unsupervised Unsupervised [6,7,9] beat=200 "
                      "grace=90 at=2026-03-02T09:03:20.000Z"}},
                    {260, {chrome7, chrome9}, {"kill 7" + chromeKill, "kill 9" + chromeKill}},
                    {320, {{30, "501", "bash"}}, {}},
                    {380, {chrome9},
                     {"kill 9" + chromeKill, "notice 501 lumisk_off Google Chrome lumisk:chrome", "beacon v-lk-blk-chrome",
                      "block 501 chrome lumisk:chrome blocked_lumisk_unsupervised Unsupervised [9] beat=380 "
                      "grace=90 at=2026-03-02T09:06:20.000Z"}}},
         .withHelpers = true},
        {.name = "an unavailable host is reported once, and a later block in the same episode is silent",
         .sweeps = {{0, {}, {}},
                    {200, {chrome7}, {"beacon v-lk-host-chrome", "host 501 chrome lumisk_native_host_unavailable beat=200"},
                     {"chrome"}},
                    {260, {chrome7}, {}, {"chrome"}},
                    {320, {chrome7}, {"kill 7" + chromeKill}}}},
        {.name = "groups in key order; non-children, other browsers and young or never-armed ones are left alone",
         .sweeps = {{0, {}, {}},
                    {200,
                     {{40, "502", "brave"}, chrome7, {30, "501", "brave"}, {50, "503", "chrome"},
                      {60, "501", "firefox"}, {70, "", "chrome"}, {80, "502", "chrome"},
                      {90, "501", "safari"}},
                     {"kill 30" + braveKill, "kill 7" + chromeKill, "kill 40 lumisk:brave 502 blocked_lumisk_unsupervised",
                      "notice 501 lumisk_off Brave lumisk:brave", "notice 501 lumisk_off Google Chrome lumisk:chrome",
                      "notice 502 lumisk_off Brave lumisk:brave", "beacon v-lk-blk-brave", "beacon v-lk-blk-chrome",
                      "beacon v-lk-blk-brave",
                      "block 501 brave lumisk:brave blocked_lumisk_unsupervised Unsupervised [30] beat=200 grace=90 "
                      "at=2026-03-02T09:03:20.000Z",
                      "block 501 chrome lumisk:chrome blocked_lumisk_unsupervised Unsupervised [7] beat=200 grace=90 "
                      "at=2026-03-02T09:03:20.000Z",
                      "block 502 brave lumisk:brave blocked_lumisk_unsupervised Unsupervised [40] beat=200 grace=90 "
                      "at=2026-03-02T09:03:20.000Z"}},
                    {300, {{41, "502", "brave", std::nullopt, 60}, {42, "502", "brave", std::nullopt, 30}}, {}}}},
        {.name = "processes are recognised by bundle id in any case, by Chromium's name, and by a trimmed owner",
         .sweeps = {{0, {}, {}},
                    {200,
                     {{11, " 501\n", "renamed", "COM.Google.Chrome"}, {12, "501", "chromium"},
                      {13, "501", "chrome_crashpad_handler", "org.example.helper"}},
                     {"kill 11" + chromeKill, "kill 12" + chromeKill,
                      "notice 501 lumisk_off Google Chrome lumisk:chrome", "beacon v-lk-blk-chrome",
                      "block 501 chrome lumisk:chrome blocked_lumisk_unsupervised Unsupervised [11,12] beat=200 "
                      "grace=90 at=2026-03-02T09:03:20.000Z"}}}},
        {.name = "a process of unknown age makes a silent browser unsupervised",
         .sweeps = {{0, {}, {}},
                    {200, {{14, "501", "brave", std::nullopt, std::nullopt}, {15, "501", "brave", std::nullopt, 1}},
                     {"kill 14" + braveKill, "kill 15" + braveKill, "notice 501 lumisk_off Brave lumisk:brave",
                      "beacon v-lk-blk-brave",
                      "block 501 brave lumisk:brave blocked_lumisk_unsupervised Unsupervised [14,15] beat=200 "
                      "grace=90 at=2026-03-02T09:03:20.000Z"}}}},
        {.name = "Safari with a live extension but its record off is closed, repaired and the child told it is back",
         .sweeps = {{0, {}, {"access", "fda 1 sweep"}},
                    {100, {{20, "501", "Safari", "com.apple.Safari"}},
                     {"access", "access", "read 501", "kill 20 lumisk:safari 501 blocked_lumisk_unsupervised",
                      "read 501", "write 501", "read 501", "notice 501 lumisk_restored Safari lumisk:safari",
                      "beacon v-lk-re-reenabled", "beacon v-lk-blk-safari", "reenable 501 safari record_off reenabled",
                      "block 501 safari lumisk:safari blocked_lumisk_unsupervised ExtensionOff [20] beat=40 grace=90 "
                      "at=2026-03-02T09:01:40.000Z"}},
                    // Repaired and live: left alone, and the episode goes on while Safari runs.
                    {140, {{20, "501", "Safari", "com.apple.Safari"}}, {"access", "access", "read 501"}}},
         .beats = {{"501", "safari", 60}},
         .withRecords = true,
         .safariRecord = safariRecordWithoutAllSites},
        {.name = "Safari without a record is closed on every sweep, the child told once",
         .sweeps = {{0, {}, {"access", "fda 1 sweep"}},
                    {100, {{20, "501", "Safari", "com.apple.Safari"}},
                     {"access", "access", "read 501", "kill 20 lumisk:safari 501 blocked_lumisk_unsupervised",
                      "read 501", "notice 501 lumisk_off Safari lumisk:safari", "beacon v-lk-re-no_record",
                      "beacon v-lk-blk-safari", "reenable 501 safari record_off no_record",
                      "block 501 safari lumisk:safari blocked_lumisk_unsupervised ExtensionOff [20] beat=none grace=90 "
                      "at=2026-03-02T09:01:40.000Z"}},
                    {160, {{20, "501", "Safari", "com.apple.Safari"}},
                     {"access", "access", "read 501", "kill 20 lumisk:safari 501 blocked_lumisk_unsupervised",
                      "read 501", "beacon v-lk-re-no_record", "reenable 501 safari record_off no_record"}}},
         .beats = {},
         .withRecords = true},
        {.name = "Safari without full-disk access is judged by its extension's liveness alone",
         .sweeps = {{0, {}, {"access", "fda 0 sweep"}},
                    {100, {{20, "501", "Safari", "com.apple.Safari"}},
                     {"access", "access", "read 501", "kill 20 lumisk:safari 501 blocked_lumisk_unsupervised",
                      "read 501", "notice 501 lumisk_off Safari lumisk:safari",
                      "beacon v-lk-re-no_full_disk_access", "beacon v-lk-blk-safari",
                      "reenable 501 safari silent no_full_disk_access",
                      "block 501 safari lumisk:safari blocked_lumisk_unsupervised Unsupervised [20] beat=100 grace=90 "
                      "at=2026-03-02T09:01:40.000Z"}}},
         .withRecords = true,
         .safariRecord = safariRecordWithoutAllSites,
         .fullDiskAccess = false},
    };
}
TEST(LumiskSupervisionTest, SweepsJudgeEachChildBrowser) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Harness harness(c);
        for (std::size_t i = 0; i < c.sweeps.size(); ++i) {
            SCOPED_TRACE("sweep " + std::to_string(i));
            EXPECT_EQ(harness.sweep(c.sweeps[i]), c.sweeps[i].expected);
        }
        EXPECT_EQ(harness.coordinator->firstSupervisionSweepAtUtc().has_value(), !c.firstSweepStaysEmpty);
    }
}

}  // namespace
}  // namespace norvale::daemon::lumisk_supervision_test
