// Every file the daemon reads, damaged every way a disk, a crash or another user can damage it: each
// reader gives its documented error or default, says so where it must, and never throws.

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"
#include "beacon/vantor_beacon_state.hpp"
#include "cloud/events/vantor_event_outbox.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_library.hpp"
#include "../policy_host/policy_host_test_support.hpp"
#include "settings/startup_settings.hpp"
#include "state/core_snapshot_store.hpp"
#include "state/local_policy_loader.hpp"
#include "state/local_state_wiper.hpp"
#include "state_test_support.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::TemporaryDirectory;

const contracts::Timestamp kNow = sys_days(2026y / March / 5) + hours(12);

// `text` with its first scalar value (the first one after a ":") replaced by `value`.
std::string withFirstValue(const std::string& text, const std::string& value) {
    for (std::size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
        std::size_t start = text.find_first_not_of(" \n\t", colon + 1);
        if (start == std::string::npos || text[start] == '{' || text[start] == '[') continue;
        std::size_t end = start;
        if (text[start] == '"') {
            end = text.find('"', start + 1) + 1;
        } else {
            end = text.find_first_of(",}] \n\t", start);
        }
        return text.substr(0, start) + value + text.substr(end);
    }
    ADD_FAILURE() << "no scalar value in " << text;
    return text;
}

// The ways a file goes bad. `sound` is the reader's good text; `goodCopy`, outside the data root,
// holds it too and is what a planted link names.
struct Damage {
    const char* name;
    std::function<void(const fs::path& at, const std::string& sound, const fs::path& goodCopy)> plant;
    bool isLink = false;
};

void writeFile(const fs::path& at, const std::string& text) {
    fs::create_directories(at.parent_path());
    std::ofstream(at, std::ios::binary) << text;
}

const std::vector<Damage>& damages() {
    static const std::vector<Damage> all = {
        {"a number out of range",
         [](const fs::path& at, const std::string& sound, const fs::path&) {
             writeFile(at, withFirstValue(sound, "1e999"));
         }},
        {"deep nesting",
         [](const fs::path& at, const std::string& sound, const fs::path&) {
             writeFile(at, withFirstValue(sound, std::string(100000, '[') + std::string(100000, ']')));
         }},
        {"a wrong type",
         [](const fs::path& at, const std::string& sound, const fs::path&) {
             writeFile(at, withFirstValue(sound, "[true]"));
         }},
        {"truncation",
         [](const fs::path& at, const std::string& sound, const fs::path&) {
             writeFile(at, sound.substr(0, sound.size() / 2));
         }},
        {"0 bytes", [](const fs::path& at, const std::string&, const fs::path&) { writeFile(at, ""); }},
        {"a pipe",
         [](const fs::path& at, const std::string&, const fs::path&) {
             fs::create_directories(at.parent_path());
             ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
         }},
        {"a link",
         [](const fs::path& at, const std::string&, const fs::path& goodCopy) {
             fs::create_directories(at.parent_path());
             fs::create_symlink(goodCopy, at);
         },
         true},
    };
    return all;
}

// One reader of one file: what it makes of the file at its path, as a short label.
struct Reader {
    const char* name;
    std::function<fs::path()> file;
    std::function<std::string()> sound;
    std::function<std::string()> read;
    std::string soundGives;
    std::string damagedGives;
    std::string linkGives;  // a link to a good file: read through only for files root alone may replace
};

class DamagedFilesTest : public ::testing::Test {
protected:
    DamagedFilesTest() {
        environment.executable = root / "bin";
        environment.variables["NORVALE_DATA_ROOT"] = (root / "data").string();
        environment.variables["NORVALE_VANTOR_SAFEGUARDS"] = (root / "data/safeguards.json").string();
    }

    // The settings as the daemon assembles them at start, with the "[config] " lines it printed.
    std::string readSettings() const {
        contracts::VantorSafeguardStore::Locations locations;
        locations.systemFile = "/nonexistent/vantor-safeguards.json";
        locations.userFile = std::nullopt;
        std::ostringstream errors;
        const StartupSettings settings = StartupSettingsAssembly::assemble(
            root / "bin/norvale-vantor-mr", environment, contracts::VantorSafeguardStore(locations), errors);
        if (settings.monitoring.sweepIntervalSeconds == 7 && errors.str().empty()) return "sound";
        if (settings.monitoring.sweepIntervalSeconds == MonitoringOptions{}.sweepIntervalSeconds &&
            errors.str().starts_with("[config] ")) {
            return "defaults, said";
        }
        return "other: " + errors.str();
    }

    std::unique_ptr<PolicyCoreHost> engine() {
        return std::make_unique<PolicyCoreHost>(
            PolicyCoreHost::Configuration{.deviceId = "device-1",
                                          .dayResetTimeLocal = "00:00",
                                          .warningThresholdSeconds = {300},
                                          .leaseDurationSeconds = 300},
            PolicyCoreHost::Platform{.library = library,
                                     .localTimeOffset = localTime,
                                     .wallClock = clock,
                                     .newUuid = [] { return std::string("00000000-0000-4000-8000-000000000001"); }});
    }

    std::vector<Reader> readers() {
        const auto paths = testing::pathsUnder(root / "data");
        const auto safeguardsFile = root / "data/safeguards.json";
        return {
            {"local settings", [this] { return root / "data/appsettings.local.json"; },
             [] { return std::string(R"({"Monitoring": {"sweepIntervalSeconds": 7}})"); },
             [this] { return readSettings(); }, "sound", "defaults, said", "sound"},
            {"shipped settings", [this] { return root / "bin/Resources/appsettings.json"; },
             [] { return std::string(R"({"Monitoring": {"sweepIntervalSeconds": 7}})"); },
             [this] { return readSettings(); }, "sound", "defaults, said", "sound"},
            {"safeguards", [=] { return safeguardsFile; },
             [] {
                 contracts::VantorSafeguardConfiguration configuration;
                 configuration.remoteEnabled = true;
                 return *contracts::VantorSafeguardStore::encode(configuration);
             },
             [=] {
                 std::vector<std::string> skipped;
                 const contracts::VantorSafeguardStore store({.systemFile = safeguardsFile.string(),
                                                              .userFile = std::nullopt,
                                                              .readsOnlyRootOwnedFiles = false});
                 const auto configuration =
                     store.load(safeguardsFile.string(),
                                [&](const std::string& path, const std::string& reason) {
                                    skipped.push_back(path + ": " + reason);
                                });
                 if (configuration.remoteEnabled && skipped.empty()) return std::string("sound");
                 if (configuration == contracts::VantorSafeguardConfiguration{} && skipped.size() == 1) {
                     return std::string("defaults, said");
                 }
                 return "other: " + std::to_string(skipped.size());
             },
             "sound", "defaults, said", "sound"},
            {"beacon state", [=] { return paths.beaconStateFile; },
             [] { return std::string(R"({"bootId":5,"starts":3,"cleanStop":true})"); },
             [=] {
                 const auto outcome = VantorBeaconState(paths.beaconStateFile).recordStart(5, kNow);
                 return outcome.startsSinceBoot == 4 ? std::string("sound")
                        : outcome.startsSinceBoot == 1 && !outcome.uncleanPrevious
                            ? std::string("no earlier start")
                            : "other: " + std::to_string(outcome.startsSinceBoot);
             },
             "sound", "no earlier start", "no earlier start"},
            {"event outbox", [=] { return paths.vantorEventOutboxFile; },
             [=, this] {
                 TemporaryDirectory scratch;
                 {
                     VantorEventOutbox outbox(scratch / "outbox.json", nullptr, 100, 3600, clock, &logs);
                     outbox.record("time_warning", "1001", kNow, {{"n", 7}});
                 }
                 return TemporaryDirectory::read(scratch / "outbox.json");
             },
             [=, this] {
                 const VantorEventOutbox outbox(paths.vantorEventOutboxFile, nullptr, 100, 3600, clock, &logs);
                 const std::size_t events = outbox.pendingEvents().size();
                 return events == 1 ? std::string("sound") : events == 0 ? std::string("empty") : std::string("other");
             },
             "sound", "empty", "empty"},
            {"wipe marker", [=] { return paths.localWipeMarker; },
             [] { return std::string(R"({"trigger":"command","deviceId":"dev-1"})"); },
             [=] {
                 const auto completion = LocalStateWiper::completePending(paths);
                 if (completion.kind != LocalStateWiper::Completion::Kind::completed) return std::string("other");
                 if (completion.pending.trigger == "command") return std::string("sound");
                 return completion.pending.trigger == "unknown" && !completion.markerDamage.empty()
                            ? std::string("wiped as unknown, said")
                            : std::string("other");
             },
             "sound", "wiped as unknown, said", "wiped as unknown, said"},
            {"engine snapshot", [=] { return paths.coreSnapshotFile; },
             [] {
                 return std::string(
                     R"({"schema_version":1,"type":"core_snapshot","policy_revision":0,"active_processes":[],)"
                     R"("active_app_sessions":[],"active_group_sessions":[],"active_screen_sessions":[],)"
                     R"("user_activity":[],"usage_buckets":[],"warning_state":[],"blocked_state":[]})");
             },
             [=, this] {
                 const auto snapshot = CoreSnapshotStore(paths).load();
                 if (!snapshot) return std::string("refused");
                 if (!*snapshot) return std::string("absent");
                 return engine()->importSnapshot(**snapshot) ? std::string("sound") : std::string("refused");
             },
             "sound", "refused", "refused"},
            {"policy bundle", [=] { return paths.policyFile; },
             [] {
                 return std::string(
                     R"({"schema_version":1,"type":"policy_bundle","device_id":"device-1","policy_revision":3,)"
                     R"("policy_hash":"h3","child_policy_sets":[{"subject_platform_id":"501",)"
                     R"("screen_time_policy":{"device_daily_limit_minutes":60}}]})");
             },
             [=, this] {
                 auto host = engine();
                 LocalPolicyLoader loader(paths.policyFile, *host, &logs);
                 switch (loader.reloadIfChanged().kind) {
                     case LocalPolicyReloadOutcome::Kind::installed: return std::string("sound");
                     case LocalPolicyReloadOutcome::Kind::failed: return std::string("refused");
                     default: return std::string("other");
                 }
             },
             "sound", "refused", "refused"},
        };
    }

    TemporaryDirectory root;
    testing::FakeHostEnvironment environment;
    platform::testing::FakeWallClock clock{kNow};
    testing::FakeLocalTimeOffset localTime;
    LinkedPolicyCoreLibrary library;
    platform::CapturingLogSink logs;
};

TEST_F(DamagedFilesTest, EachReaderGivesItsErrorOrDefaultAndNeverThrows) {
    TemporaryDirectory elsewhere;
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        const fs::path file = reader.file();
        const std::string sound = reader.sound();
        ASSERT_FALSE(sound.empty());

        fs::remove_all(root / "data");
        fs::remove_all(root / "bin");
        writeFile(file, sound);
        std::string label;
        ASSERT_NO_THROW(label = reader.read());
        EXPECT_EQ(label, reader.soundGives) << "the sound file";

        const fs::path goodCopy = elsewhere / reader.name;
        writeFile(goodCopy, sound);
        for (const Damage& damage : damages()) {
            SCOPED_TRACE(damage.name);
            fs::remove_all(root / "data");
            fs::remove_all(root / "bin");
            damage.plant(file, sound, goodCopy);
            ASSERT_NO_THROW(label = reader.read());
            EXPECT_EQ(label, damage.isLink ? reader.linkGives : reader.damagedGives);
        }
        EXPECT_EQ(TemporaryDirectory::read(goodCopy), sound) << "what a link names is left alone";
    }
}

}  // namespace
}  // namespace norvale::daemon
