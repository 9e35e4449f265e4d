// The coordinator's repair of a child's Safari extension switch, and its notes of full-disk access:
// results, events, beacons and the access status file.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "lumisk_test_support.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/lumisk_access_status.hpp"
#include "norvale/platform/safari_extension_settings.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/whole_file.hpp"
#include "safari_extension_settings_support.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/safari_extension_record_store.hpp"

namespace norvale::daemon::lumisk_coordinator_safari_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = contracts::coding::Json;
using Read = SafariExtensionRecordRead;
using Result = LumiskCoordinator::ReenableResult;
using Texts = std::vector<std::string>;

const contracts::Timestamp observed = testing::lumiskStart;
const std::string offRecord = testing::settingsXml(
    testing::entryXml(testing::lumiskExtensionId, "<key>Enabled</key><false/>"));
const std::string onRecord = testing::settingsXml(testing::fullyOnEntry());
const std::string unregisteredRecord = testing::settingsXml(testing::fullyOnEntry("com.other.extension"));

// A store whose reads the test scripts, one answer per read in turn.
class ScriptedRecordStore final : public SafariExtensionRecordStore {
public:
    bool hasFullDiskAccess() const override {
        std::lock_guard lock(mutex_);
        ++accessChecks;
        return access;
    }
    Read read(std::string_view uid) const override {
        std::lock_guard lock(mutex_);
        readUids.emplace_back(uid);
        if (reads.empty()) return Read::failed("unscripted read");
        Read next = reads.front();
        reads.pop_front();
        return next;
    }
    bool write(std::string_view uid, std::string_view data) const override {
        std::lock_guard lock(mutex_);
        writes.emplace_back(std::string(uid), std::string(data));
        return writeSucceeds;
    }

    mutable std::mutex mutex_;
    mutable std::deque<Read> reads;
    mutable Texts readUids;
    mutable std::vector<std::pair<std::string, std::string>> writes;
    mutable int accessChecks = 0;
    bool access = true;
    bool writeSucceeds = true;
};

// A coordinator with the diagnostic log on and a recording beacon sink, in a temporary folder.
class SafariHarness {
public:
    explicit SafariHarness(const SafariExtensionRecordStore* store, MonitoringOptions options = {})
        : clock(observed),
          diagnostics({.enabled = true, .filePath = root / "logs/monitor.jsonl"}, clock, testing::systemFiles()),
          coordinator(LumiskCoordinator::Dependencies{.policyCoreHost = &engine,
                                                      .diagnostics = &diagnostics,
                                                      .options = std::move(options),
                                                      .beacons = &beacons,
                                                      .extensionRecords = store,
                                                      .wallClock = &clock,
                                                      .logSink = &log}) {}

    std::vector<Json> lines(std::string_view event) const {
        std::vector<Json> out;
        const auto file = root / "logs/monitor.jsonl";
        if (!fs::exists(file)) return out;
        std::istringstream in(testing::TemporaryDirectory::read(file));
        for (std::string line; std::getline(in, line);) {
            Json json = Json::parse(line);
            if (json["event"] == event) out.push_back(std::move(json));
        }
        return out;
    }
    Texts sentBeacons() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    fs::path accessFile() const { return root / "logs/lumisk-access.json"; }

private:
    std::mutex mutex_;
    Texts sent_;

public:
    testing::TemporaryDirectory root;
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics diagnostics;
    platform::CapturingLogSink log;
    testing::ScriptedEngine engine;
    LumiskBeaconSink beacons{[this](Texts codes) {
                                 std::lock_guard lock(mutex_);
                                 sent_.insert(sent_.end(), codes.begin(), codes.end());
                             },
                             [] { return observed; }};
    LumiskCoordinator coordinator;
};

TEST(LumiskCoordinatorSafariTest, EachRepairAnswerGivesItsEventAndBeacon) {
    struct Case {
        std::string name;
        std::vector<Read> reads;
        bool writeSucceeds = true;
        std::string browser = "safari";
        bool hasStore = true;
        Result expected;
        std::size_t writes = 0;
    };
    const Case cases[] = {
        {"repaired", {Read::data(offRecord), Read::data(onRecord)}, true, "safari", true, Result::reenabled, 1},
        {"already on", {Read::data(onRecord)}, true, "safari", true, Result::alreadyOn, 0},
        {"refused", {Read::noFullDiskAccess()}, true, "safari", true, Result::noFullDiskAccess, 0},
        {"no entry", {Read::data(unregisteredRecord)}, true, "safari", true, Result::notRegistered, 0},
        {"not a property list", {Read::data("garbage")}, true, "safari", true, Result::notRegistered, 0},
        {"no file", {Read::missing()}, true, "safari", true, Result::noRecord, 0},
        {"read error", {Read::failed("no home directory for uid 501")}, true, "safari", true, Result::readFailed, 0},
        {"write refused", {Read::data(offRecord)}, false, "safari", true, Result::writeFailed, 1},
        {"gone after the write", {Read::data(offRecord), Read::missing()}, true, "safari", true, Result::writeFailed, 1},
        {"still off after the write", {Read::data(offRecord), Read::data(offRecord)}, true, "safari", true,
         Result::writeFailed, 1},
        {"no store", {}, true, "safari", false, Result::unavailable, 0},
    };
    for (const Case& c : cases) {
        ScriptedRecordStore store;
        store.reads.assign(c.reads.begin(), c.reads.end());
        store.writeSucceeds = c.writeSucceeds;
        SafariHarness harness(c.hasStore ? &store : nullptr);

        EXPECT_EQ(harness.coordinator.reenableSafariExtension("501", c.browser, "record_off", observed), c.expected)
            << c.name;

        const std::string raw(rawValue(c.expected));
        EXPECT_EQ(harness.sentBeacons(), Texts{"v-lk-re-" + raw}) << c.name;
        const auto events = harness.lines("lumisk_reenable");
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0]["payload"], Json::parse(R"({"subject_platform_id": "501", "browser": "safari",
            "trigger": "record_off", "result": ")" + raw + R"(", "occurred_at_utc": "2026-03-02T09:00:00.000Z"})"))
            << c.name;
        ASSERT_EQ(store.writes.size(), c.writes) << c.name;
        EXPECT_TRUE(store.reads.empty()) << c.name << ": every scripted read is used";
        if (c.writes == 1) {
            EXPECT_EQ(store.writes[0].first, "501");
            EXPECT_TRUE(SafariExtensionRecord::state(store.writes[0].second, testing::lumiskExtensionId).isFullyOn())
                << c.name;
        }
    }
}

TEST(LumiskCoordinatorSafariTest, AnotherBrowserIsNotSafariAndLeavesNoTrace) {
    for (const std::string_view browser : {"chrome", "Safari", " safari", "brave"}) {
        ScriptedRecordStore store;
        SafariHarness harness(&store);
        EXPECT_EQ(harness.coordinator.reenableSafariExtension("501", browser, "silent", observed), Result::notSafari)
            << browser;
        EXPECT_TRUE(store.readUids.empty()) << browser;
        EXPECT_TRUE(harness.sentBeacons().empty()) << browser;
        EXPECT_TRUE(harness.lines("lumisk_reenable").empty()) << browser;
    }
}

TEST(LumiskCoordinatorSafariTest, TheRepairUsesTheConfiguredExtension) {
    MonitoringOptions options;
    options.lumiskSafariExtensionBundleId = "com.example.filter";
    ScriptedRecordStore store;
    store.reads = {Read::data(onRecord)};  // the default extension fully on, the configured one absent
    SafariHarness harness(&store, options);
    EXPECT_EQ(harness.coordinator.reenableSafariExtension("501", "safari", "silent", observed), Result::notRegistered);
}

// The event goes out at the first answer and at each change; the status file is renewed at every
// look, so that a reader waiting for a report newer than its own start gets one.
TEST(LumiskCoordinatorSafariTest, AccessIsNotedOnceAtFirstAndThenOnEveryChangeAndRenewedAtEveryLook) {
    struct Note {
        bool granted;
        std::string observedBy;
        Texts beacons;   // sent by this note
        bool written;    // an event
    };
    const Note notes[] = {
        {true, "setup_probe", {}, true},  // the first answer is no change
        {true, "sweep", {}, false},
        {false, "sweep", {"v-lk-fda-0"}, true},
        {false, "setup_probe", {}, false},
        {true, "sweep", {"v-lk-fda-1"}, true},
    };
    ScriptedRecordStore store;
    SafariHarness harness(&store);
    Texts beacons;
    std::size_t events = 0;
    for (std::size_t i = 0; i < std::size(notes); ++i) {
        const Note& note = notes[i];
        fs::remove(harness.accessFile());
        harness.clock.set(observed + std::chrono::minutes(i));

        harness.coordinator.noteFullDiskAccess(note.granted, note.observedBy);

        beacons.insert(beacons.end(), note.beacons.begin(), note.beacons.end());
        EXPECT_EQ(harness.sentBeacons(), beacons) << "note " << i;
        if (note.written) ++events;
        const auto lines = harness.lines("lumisk_full_disk_access");
        ASSERT_EQ(lines.size(), events) << "note " << i;
        if (note.written) {
            EXPECT_EQ(lines.back()["payload"], (Json{{"granted", note.granted}, {"observed_by", note.observedBy}}))
                << "note " << i;
        }
        const auto status = contracts::LumiskAccessStatus::read(harness.accessFile());
        ASSERT_TRUE(status) << "note " << i;
        EXPECT_EQ(*status, (contracts::LumiskAccessStatus{.fullDiskAccess = note.granted,
                                                          .checkedAtUtc = observed + std::chrono::minutes(i)}))
            << "note " << i << ": the wall clock's time, not the observation's";
        EXPECT_EQ(platform::permissionsOf(harness.accessFile()), mode_t{0644}) << "note " << i;
    }
}

TEST(LumiskCoordinatorSafariTest, TheAccessFileGoesOnlyIntoAnExistingLogFolder) {
    ScriptedRecordStore store;
    SafariHarness harness(&store);
    harness.coordinator.noteFullDiskAccess(false, "sweep");
    // The log is written first and makes its folder; without that folder the status file is skipped.
    ASSERT_TRUE(fs::exists(harness.accessFile()));

    SafariHarness quiet(&store);
    MonitorDiagnostics off({.enabled = false, .filePath = quiet.root / "nowhere/monitor.jsonl"}, quiet.clock,
                           testing::systemFiles());
    LumiskCoordinator coordinator(LumiskCoordinator::Dependencies{
        .policyCoreHost = &quiet.engine, .diagnostics = &off, .extensionRecords = &store, .logSink = &quiet.log});
    coordinator.noteFullDiskAccess(true, "sweep");
    EXPECT_FALSE(fs::exists(quiet.root / "nowhere"));
}

TEST(LumiskCoordinatorSafariTest, TheSetupProbeLooksOnEveryTickWithinItsWindow) {
    struct Case {
        std::int64_t window;
        std::vector<std::chrono::seconds> ticks;  // after the first tick
        int looks;                                 // times the store was asked
    };
    const Case cases[] = {
        {1800, {0s, 1s, 1799s}, 3},
        {1800, {0s, 1800s, 5000s}, 1},
        {1800, {0s, -60s}, 2},  // a clock set back is still inside the window
        {0, {0s, 1s}, 0},
        {-5, {0s, 1s}, 0},
        {std::numeric_limits<std::int64_t>::max(), {0s, 86400s * 365}, 2},
    };
    for (const Case& c : cases) {
        MonitoringOptions options;
        options.lumiskAccessSetupProbeWindowSeconds = c.window;
        ScriptedRecordStore store;
        SafariHarness harness(&store, options);
        for (const auto tick : c.ticks) harness.coordinator.probeFullDiskAccessDuringSetup(observed + tick);
        EXPECT_EQ(store.accessChecks, c.looks) << "window " << c.window;
        const auto lines = harness.lines("lumisk_full_disk_access");
        ASSERT_EQ(lines.size(), c.looks > 0 ? 1u : 0u) << "window " << c.window;
        if (!lines.empty()) {
            EXPECT_EQ(lines[0]["payload"]["observed_by"], "setup_probe");
        }
    }
}

TEST(LumiskCoordinatorSafariTest, TheSetupProbeWithoutAStoreDoesNothing) {
    SafariHarness harness(nullptr);
    harness.coordinator.probeFullDiskAccessDuringSetup(observed);
    EXPECT_TRUE(harness.lines("lumisk_full_disk_access").empty());
    EXPECT_FALSE(fs::exists(harness.accessFile()));
}

// The repair against the settings file in a child's home, as root.
class SafariRepairInHomeTest : public ::testing::Test {
protected:
    static constexpr uid_t childUid = 47021;
    static constexpr gid_t childGroup = 47022;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as a child";
        fs::path folder = home_;
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), childUid, childGroup), 0);
        for (const auto& part : fs::path(platform::safariExtensionSettingsRelativePath).parent_path()) {
            folder /= part;
            fs::create_directories(folder);
            ASSERT_EQ(::chown(folder.c_str(), childUid, childGroup), 0);
        }
    }

    Result repair() {
        SafariHarness harness(&store_);
        return harness.coordinator.reenableSafariExtension(std::to_string(childUid), "safari", "record_off", observed);
    }

    void writeSettings(const std::string& bytes, uid_t owner, gid_t group, mode_t mode) const {
        std::ofstream(settings_, std::ios::binary) << bytes;
        ASSERT_EQ(::chown(settings_.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(settings_.c_str(), mode), 0);
    }
    static struct stat statusOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    }

    testing::TemporaryDirectory temporary_;
    fs::path home_ = temporary_.path() / "home";
    fs::path settings_ = platform::safariExtensionSettingsPath(home_);
    FileSafariExtensionRecordStore store_{
        [home = home_](uid_t uid) -> std::optional<FileSafariExtensionRecordStore::Account> {
            if (uid != childUid) return std::nullopt;
            return FileSafariExtensionRecordStore::Account{.home = home, .primaryGroup = childGroup};
        },
        [] { return true; }};
};

TEST_F(SafariRepairInHomeTest, AnOffRecordIsRewrittenAsTheChildsBinaryFile) {
    writeSettings(offRecord, childUid, 47099, 0600);
    EXPECT_EQ(repair(), Result::reenabled);
    const std::string bytes = testing::TemporaryDirectory::read(settings_);
    EXPECT_TRUE(bytes.starts_with("bplist00"));
    EXPECT_TRUE(SafariExtensionRecord::state(bytes, testing::lumiskExtensionId).isFullyOn());
    const struct stat info = statusOf(settings_);
    EXPECT_EQ(info.st_uid, childUid);
    EXPECT_EQ(info.st_gid, 47099u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(SafariRepairInHomeTest, AFullyOnRecordChangesNoByteAndNoAttribute) {
    writeSettings(onRecord, 0, 47099, 0640);  // even owned by another: nothing is touched
    const struct stat before = statusOf(settings_);
    EXPECT_EQ(repair(), Result::alreadyOn);
    const struct stat after = statusOf(settings_);
    EXPECT_EQ(testing::TemporaryDirectory::read(settings_), onRecord);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_F(SafariRepairInHomeTest, NoFileIsNoRecordAndPlantedEntriesAreReadFailures) {
    EXPECT_EQ(repair(), Result::noRecord);

    const fs::path outside = temporary_.path() / "outside.plist";
    std::ofstream(outside, std::ios::binary) << offRecord;
    fs::create_symlink(outside, settings_);
    EXPECT_EQ(repair(), Result::readFailed) << "a link at the file";
    EXPECT_EQ(testing::TemporaryDirectory::read(outside), offRecord);
    EXPECT_TRUE(fs::is_symlink(settings_));

    fs::remove(settings_);
    ASSERT_EQ(::mkfifo(settings_.c_str(), 0666), 0);
    EXPECT_EQ(repair(), Result::readFailed) << "a FIFO at the file";
    EXPECT_TRUE(fs::is_fifo(settings_));

    const fs::path outsideFolder = temporary_.path() / "outside-folder";
    fs::create_directories(outsideFolder);
    std::ofstream(outsideFolder / settings_.filename(), std::ios::binary) << offRecord;
    fs::remove_all(settings_.parent_path());
    fs::create_directory_symlink(outsideFolder, settings_.parent_path());
    EXPECT_EQ(repair(), Result::readFailed) << "a linked folder";
    EXPECT_EQ(testing::TemporaryDirectory::read(outsideFolder / settings_.filename()), offRecord);
}

}  // namespace
}  // namespace norvale::daemon::lumisk_coordinator_safari_test
