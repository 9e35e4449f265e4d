// The host driving the real policy engine library.

#include "policy_host/policy_core_host.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/random_uuid.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "observed_policy_core_library.hpp"
#include "policy_host_test_support.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = contracts::coding::Json;

const contracts::Timestamp kWinterNoon = sys_days(2024y / January / 15) + hours(12);
const contracts::Timestamp kSummerNoon = sys_days(2024y / July / 15) + hours(12);

const std::string kEmptySnapshot =
    R"({"schema_version":1,"type":"core_snapshot","policy_revision":0,"active_processes":[],"active_app_sessions":[],)"
    R"("active_group_sessions":[],"active_screen_sessions":[],"user_activity":[],"usage_buckets":[],)"
    R"("warning_state":[],"blocked_state":[]})";

// A device screen-time limit of one hour for the child 501; 502 has no policy.
const std::string kScreenTimeBundle =
    R"({"schema_version":1,"type":"policy_bundle","device_id":"device-1","policy_revision":3,"policy_hash":"h3",)"
    R"("child_policy_sets":[{"subject_platform_id":"501","screen_time_policy":{"device_daily_limit_minutes":60}}]})";

PolicyCoreHost::Configuration configuration() {
    return {.deviceId = "device-1", .dayResetTimeLocal = "00:00", .warningThresholdSeconds = {300}, .leaseDurationSeconds = 300};
}

// Operations of the engine that this build of the library does not offer yet answer so.
bool notInThisBuild(const PolicyCoreError& error) {
    return error.errorCode == "internal_error" &&
           error.message.find("operation not available in this build") != std::string::npos;
}

class PolicyCoreHostLibraryTest : public ::testing::Test {
protected:
    std::unique_ptr<PolicyCoreHost> makeHost(PolicyCoreHost::Configuration config = configuration(),
                                             const platform::LocalTimeOffset* offset = nullptr) {
        return std::make_unique<PolicyCoreHost>(
            std::move(config), PolicyCoreHost::Platform{.library = library,
                                                        .localTimeOffset = offset ? *offset : localTime,
                                                        .wallClock = clock,
                                                        .newUuid = [] { return platform::newRandomUuid(); }});
    }

    // The local offset the last request of `function` carried.
    std::int64_t sentOffset(const std::string& function) const {
        const auto sent = library.requests(function);
        return sent.empty() ? std::numeric_limits<std::int64_t>::min()
                            : Json::parse(sent.back())["local_offset_minutes"].get<std::int64_t>();
    }

    LinkedPolicyCoreLibrary linked;
    testing::ObservedPolicyCoreLibrary library{linked};
    platform::SystemLocalTimeOffset localTime;
    platform::testing::FakeWallClock clock{kSummerNoon};
};

TEST_F(PolicyCoreHostLibraryTest, CreatesTheEngineOnFirstUseAndAgainAfterAFailedCreation) {
    auto host = makeHost();
    library.spoilNextCreations(1);
    EXPECT_TRUE(library.requests("create").empty());

    const auto first = host->replacePolicyBundle("not json");
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().errorCode, "invalid_argument") << "half a configuration is unreadable";
    EXPECT_EQ(first.error().returnCode, 2);
    EXPECT_TRUE(library.requests("replacePolicy").empty());

    const auto second = host->replacePolicyBundle("not json");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().errorCode, "invalid_policy_payload") << "now the engine itself answers";
    EXPECT_EQ(second.error().returnCode, 4);
    EXPECT_FALSE(host->replacePolicyBundle("not json").has_value());
    EXPECT_THAT(library.returnCodes("create"), ElementsAre(2, 0));

    host.reset();
    EXPECT_THAT(library.returnCodes("destroy"), ElementsAre(0));
}

TEST_F(PolicyCoreHostLibraryTest, AConfigurationTheEngineRefusesFailsEveryOperationWithItsError) {
    struct Case {
        const char* name;
        PolicyCoreHost::Configuration config;
        std::int32_t returnCode;
    };
    auto badReset = configuration();
    badReset.dayResetTimeLocal = "25:99";
    auto hugeThreshold = configuration();
    hugeThreshold.warningThresholdSeconds = {3000000000};
    const Case cases[] = {{"day reset time", badReset, 1}, {"threshold beyond 32 bits", hugeThreshold, 2}};
    for (const auto& c : cases) {
        auto host = makeHost(c.config);
        const auto exported = host->exportSnapshot();
        const auto ticked = host->tick("usage_flush", kWinterNoon);
        ASSERT_FALSE(exported.has_value()) << c.name;
        ASSERT_FALSE(ticked.has_value()) << c.name;
        EXPECT_EQ(exported.error().errorCode, "invalid_argument") << c.name;
        EXPECT_EQ(exported.error().returnCode, c.returnCode) << c.name;
        EXPECT_FALSE(exported.error().retryable) << c.name;
        EXPECT_EQ(ticked.error(), exported.error()) << c.name;
    }
    EXPECT_THAT(library.returnCodes("create"), ElementsAre(1, 1, 2, 2));
    EXPECT_TRUE(library.requests("destroy").empty());
}

TEST_F(PolicyCoreHostLibraryTest, EveryRefusalKeepsTheEnginesCodeMessageAndReturnCode) {
    auto host = makeHost();
    Json wrongSchema = Json::parse(kEmptySnapshot);
    wrongSchema["schema_version"] = 2;
    struct Case {
        const char* name;
        PolicyCoreHost::Result<PolicyCorePolicyReplaceResult> replaced;
        const char* code;
        const char* message;
        std::int32_t returnCode;
    };
    const Case bundles[] = {
        {"not JSON", host->replacePolicyBundle("not json"), "invalid_policy_payload", "", 4},
        {"schema 2", host->replacePolicyBundle(R"({"schema_version":2})"), "unsupported_schema_version",
         "schema_version must equal 1", 4},
        {"schema -1", host->replacePolicyBundle(R"({"schema_version":-1})"), "invalid_policy_payload",
         "schema_version must be a positive integer", 4},
    };
    for (const auto& c : bundles) {
        ASSERT_FALSE(c.replaced.has_value()) << c.name;
        EXPECT_EQ(c.replaced.error().errorCode, c.code) << c.name;
        EXPECT_THAT(c.replaced.error().message, HasSubstr(c.message)) << c.name;
        EXPECT_EQ(c.replaced.error().returnCode, c.returnCode) << c.name;
        EXPECT_FALSE(c.replaced.error().retryable) << c.name;
    }

    const auto notSnapshot = host->importSnapshot("[]");
    ASSERT_FALSE(notSnapshot.has_value());
    EXPECT_EQ(notSnapshot.error().errorCode, "invalid_snapshot_payload");
    EXPECT_EQ(notSnapshot.error().returnCode, 6);
    const auto laterSchema = host->importSnapshot(wrongSchema.dump());
    ASSERT_FALSE(laterSchema.has_value());
    EXPECT_EQ(laterSchema.error(), (PolicyCoreError{.message = "schema_version must equal 1",
                                                    .errorCode = "unsupported_schema_version",
                                                    .returnCode = 6}));
}

TEST_F(PolicyCoreHostLibraryTest, AnOffsetBeyondTheEnginesRangeIsRefusedByEachReader) {
    // 2^31 minutes east: the host writes it, the engine's 32-bit field cannot hold it.
    const testing::FakeLocalTimeOffset farEast(std::int64_t{2147483648} * 60);
    auto host = makeHost(configuration(), &farEast);

    const auto event = host->submitEvent("session_locked", "console_session", kWinterNoon,
                                         PolicyCoreSessionActivityPayload{.subjectPlatformId = "501"});
    const auto tick = host->tick("usage_flush", kWinterNoon);
    const auto status = host->queryStatus("501", kWinterNoon, false);
    ASSERT_FALSE(event.has_value());
    ASSERT_FALSE(tick.has_value());
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(event.error().errorCode, "invalid_event_payload");
    EXPECT_EQ(event.error().returnCode, 5);
    EXPECT_EQ(tick.error().errorCode, "invalid_event_payload");
    EXPECT_EQ(tick.error().returnCode, 5);
    EXPECT_EQ(status.error().errorCode, "invalid_query_payload");
    EXPECT_EQ(status.error().returnCode, 7);
    EXPECT_EQ(sentOffset("tick"), 2147483648);
}

TEST_F(PolicyCoreHostLibraryTest, RequestsCarryTheLocalOffsetOfTheirOwnMoment) {
    struct Case {
        const char* zone;
        contracts::Timestamp moment;
        std::int64_t minutes;
    };
    const Case cases[] = {
        {"America/St_Johns", kWinterNoon, -210},
        {"America/St_Johns", kSummerNoon, -150},
        {"Asia/Kathmandu", kWinterNoon, 345},
        {"Asia/Kathmandu", kSummerNoon, 345},
        {"UTC", kSummerNoon, 0},
    };
    auto host = makeHost();
    for (const auto& c : cases) {
        testing::ScopedTimeZone zone(c.zone);
        const auto ticked = host->tick("usage_flush", c.moment);
        const auto status = host->queryStatus("501", c.moment, false);
        const auto event = host->submitEvent("session_unlocked", "console_session", c.moment,
                                             PolicyCoreSessionActivityPayload{.subjectPlatformId = "501"});
        EXPECT_EQ(sentOffset("tick"), c.minutes) << c.zone;
        EXPECT_EQ(sentOffset("queryStatus"), c.minutes) << c.zone;
        EXPECT_EQ(sentOffset("submitEvent"), c.minutes) << c.zone;
        // The engine read every document: it either answered or lacks the operation in this build.
        EXPECT_TRUE(ticked.has_value() || notInThisBuild(ticked.error())) << ticked.error().description();
        EXPECT_TRUE(status.has_value() || notInThisBuild(status.error())) << status.error().description();
        EXPECT_TRUE(event.has_value() || notInThisBuild(event.error())) << event.error().description();
    }
}

TEST_F(PolicyCoreHostLibraryTest, ManyThreadsAreServedOneOperationAtATime) {
    testing::ObservedPolicyCoreLibrary counted{linked, /*recordsRequests=*/false};
    PolicyCoreHost host(configuration(), PolicyCoreHost::Platform{.library = counted,
                                                                  .localTimeOffset = localTime,
                                                                  .wallClock = clock,
                                                                  .newUuid = [] { return platform::newRandomUuid(); }});
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&host, t] {
                const std::string subject = std::to_string(500 + t);
                for (int round = 0; round < kRounds; ++round) {
                    const auto at = kSummerNoon + seconds(round);
                    (void)host.submitEvent("process_stopped", "process_stop", at,
                                           PolicyCoreProcessStoppedPayload{.subjectPlatformId = subject, .processId = round + 1});
                    (void)host.tick("usage_flush", at);
                    (void)host.queryStatus(subject, at, true);
                    (void)host.replacePolicyBundle(kScreenTimeBundle);
                    (void)host.importSnapshot(kEmptySnapshot);
                    (void)host.exportSnapshot();
                    (void)host.setUsage(subject, "app:game", "2024-07-15", round);
                    (void)host.getScreenTimeAnchors();
                    (void)host.ensureScreenTimeTracked(subject, 900000 + t, "", at, at, "test");
                }
            });
        }
    }
    EXPECT_EQ(counted.mostCallsAtOnce(), 1);
    EXPECT_GE(counted.calls(), 1 + kThreads * kRounds * 7);
}

// The engine's acknowledgement of an action the daemon carried out: a payload the daemon's own
// components never send, whose event the engine answers in every build.
struct EnforcementResultPayload {
    std::string actionId{};
    std::string result{};

    static constexpr auto describe() {
        using R = EnforcementResultPayload;
        namespace c = contracts::coding;
        return c::record<R>(c::required("actionId", &R::actionId), c::required("result", &R::result));
    }
};

TEST_F(PolicyCoreHostLibraryTest, AnEventComesBackAsItsProcessingResultAndAStaleOneIsRejected) {
    auto host = makeHost();
    const EnforcementResultPayload done{.actionId = "act-1", .result = "terminated"};
    const auto taken = host->submitEvent("enforcement_result", "enforcer", kWinterNoon, done, 5);
    ASSERT_TRUE(taken.has_value()) << taken.error().description();
    const std::string sentId = Json::parse(library.requests("submitEvent").back())["event_id"];
    EXPECT_EQ(*taken, (PolicyCoreProcessingResult{.schemaVersion = 1,
                                                  .type = "processing_result",
                                                  .accepted = true,
                                                  .disposition = "applied",
                                                  .eventId = sentId,
                                                  .stateChanged = false,
                                                  .snapshotDirty = false,
                                                  .policyRevision = 0,
                                                  .primaryReasonCode = "allowed_tracking_started",
                                                  .reasonCodes = std::vector<std::string>{"allowed_tracking_started"},
                                                  .actions = std::vector<PolicyCoreActionRequest>{}}));

    const auto stale = host->submitEvent("enforcement_result", "enforcer", kWinterNoon, done, 5);
    ASSERT_TRUE(stale.has_value()) << stale.error().description();
    EXPECT_FALSE(stale->accepted);
    EXPECT_EQ(stale->disposition, "rejected");
    EXPECT_EQ(stale->reasonCodes, std::vector<std::string>{"ignored_stale_event"});
    EXPECT_NE(stale->eventId, sentId) << "every event gets an id of its own";
}

TEST_F(PolicyCoreHostLibraryTest, TheEngineReadsEveryNameTheHostSendsButNoProcessIdBeyond32Bits) {
    auto host = makeHost();
    PolicyCoreProcessStartedPayload started{.subjectPlatformId = "501",
                                            .processId = 4242,
                                            .rawProcessName = "game\xff\xfe",
                                            .normalizedPath = "/home/kid/Downloads/\x80" "bad/game",
                                            .pathPresent = true};
    const auto odd = host->submitEvent("process_started", "process_start", kWinterNoon, started);
    EXPECT_TRUE(odd.has_value() || notInThisBuild(odd.error())) << odd.error().description();

    started.processId = 2147483648;
    const auto beyond = host->submitEvent("process_started", "process_start", kWinterNoon, started);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().errorCode, "invalid_event_payload");
    EXPECT_EQ(beyond.error().returnCode, 5);
}

// ---------------------------------------------------------------------------------------------
// Usage and screen-time tracking through snapshots

class PolicyCoreHostSnapshotTest : public PolicyCoreHostLibraryTest {
protected:
    Json exported() {
        const auto bytes = host->exportSnapshot();
        EXPECT_TRUE(bytes.has_value()) << bytes.error().description();
        return bytes ? Json::parse(*bytes) : Json();
    }
    Json usageOf(const Json& snapshot, const std::string& key) {
        for (const auto& bucket : snapshot["usage_buckets"]) {
            if (bucket["tracking_key"] == key) return bucket["usage"];
        }
        return nullptr;
    }

    // Gives the child 501 a device screen-time limit of one hour, of which `usedSeconds` are used on
    // the day of kSummerNoon. Where this build of the engine installs policies, through the policy
    // and the day's usage; elsewhere the status queries about 501 are answered as that policy
    // would answer them, while every export and import still goes to the engine.
    void limitScreenTime(std::int64_t usedSeconds) {
        const auto installed = host->replacePolicyBundle(kScreenTimeBundle);
        if (installed.has_value()) {
            const auto used = host->setUsage("501", "screen:device", "2024-07-15", usedSeconds);
            ASSERT_TRUE(used.has_value()) << used.error().description();
            return;
        }
        ASSERT_TRUE(notInThisBuild(installed.error())) << installed.error().description();
        const std::int64_t remaining = std::max<std::int64_t>(0, 3600 - usedSeconds);
        const bool spent = remaining == 0;
        const Json used{{"foreground_seconds", usedSeconds}};
        const Json target{{"target_kind", "screen_time"},
                          {"tracking_key", "screen:device"},
                          {"display_name", "Screen time"},
                          {"state", spent ? "blocked" : "idle"},
                          {"reason_code", spent ? "blocked_screen_time_exhausted" : "allowed_tracking_started"},
                          {"daily_limit_seconds", 3600},
                          {"remaining_seconds", remaining},
                          {"usage", {{"persisted", used}, {"live", Json::object()}, {"total", used},
                                     {"billable_seconds", usedSeconds}}},
                          {"active_runtime_count", 0}};
        library.standInStatusOf("501", Json{{"schema_version", 1},
                                            {"type", "status_snapshot"},
                                            {"generated_at_utc", "2024-07-15T12:00:00+00:00"},
                                            {"subject_platform_id", "501"},
                                            {"policy_revision", 3},
                                            {"targets", Json::array({target})},
                                            {"time_extension_requests", Json::array()}}
                                           .dump());
    }

    testing::ScopedTimeZone utc{"UTC"};
    std::unique_ptr<PolicyCoreHost> host = makeHost();
};

TEST_F(PolicyCoreHostSnapshotTest, AFirstExportCreatesTheEngineAndShowsItEmpty) {
    const auto bytes = host->exportSnapshot();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().description();
    const Json snapshot = Json::parse(*bytes);
    EXPECT_EQ(snapshot["type"], "core_snapshot");
    EXPECT_EQ(snapshot["policy_revision"], 0);
    EXPECT_EQ(snapshot["active_processes"], Json::array());
    EXPECT_EQ(snapshot["usage_buckets"], Json::array());
    EXPECT_THAT(library.returnCodes("create"), ElementsAre(0));

    const auto anchors = host->getScreenTimeAnchors();
    ASSERT_TRUE(anchors.has_value());
    EXPECT_TRUE(anchors->empty());
}

TEST_F(PolicyCoreHostSnapshotTest, SettingUsageWritesTheBucketAndKeepsItsSpelling) {
    const auto set = host->setUsage("501", "App:Game", "2024-07-15", 900);
    ASSERT_TRUE(set.has_value()) << set.error().description();
    EXPECT_EQ(usageOf(exported(), "App:Game"),
              (Json{{"foreground_seconds", 900}, {"background_seconds", 0}, {"idle_seconds", 0}, {"locked_seconds", 0}}));

    ASSERT_TRUE(host->setUsage("501", "app:game", "2024-07-15", -30).has_value());
    const Json snapshot = exported();
    ASSERT_EQ(snapshot["usage_buckets"].size(), 1u);
    EXPECT_EQ(usageOf(snapshot, "App:Game")["foreground_seconds"], 0) << "a negative figure counts as none";

    // A figure beyond the engine's 32 bits is refused by the import and changes nothing.
    const auto refused = host->setUsage("501", "app:game", "2024-07-15", 3000000000);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().errorCode, "invalid_snapshot_payload");
    EXPECT_EQ(refused.error().returnCode, 6);
    EXPECT_EQ(usageOf(exported(), "App:Game")["foreground_seconds"], 0);
}

TEST_F(PolicyCoreHostSnapshotTest, AChildWithoutAScreenTimeLimitIsNotTracked) {
    const auto tracked = host->ensureScreenTimeTracked("502", 900001, "", kSummerNoon, kSummerNoon, "probe");
    ASSERT_TRUE(tracked.has_value()) << tracked.error().description();
    EXPECT_FALSE(*tracked);
    EXPECT_EQ(library.requests("queryStatus").size(), 1u);
    EXPECT_TRUE(library.requests("exportSnapshot").empty());
    EXPECT_TRUE(library.requests("importSnapshot").empty());
}

TEST_F(PolicyCoreHostSnapshotTest, TheLivenessCheckIsAskedWithoutTheHostsLock) {
    ASSERT_NO_FATAL_FAILURE(limitScreenTime(600));
    const auto started = kSummerNoon - minutes(10);
    ASSERT_EQ(host->ensureScreenTimeTracked("501", 900001, "", started, kSummerNoon, "probe"), true);

    // A check that uses the host itself (as a process inspector reading the engine might) would
    // wait for ever on a lock the host held around it.
    const auto later = kSummerNoon + minutes(5);
    bool hostAnswered = false;
    EXPECT_EQ(host->ensureScreenTimeTracked("501", 900002, "", later, later, "probe",
                                            [&](std::int64_t) {
                                                hostAnswered = host->getScreenTimeAnchors().has_value();
                                                return false;
                                            }),
              true);
    EXPECT_TRUE(hostAnswered);
}

TEST_F(PolicyCoreHostSnapshotTest, ScreenTimeIsTrackedOnceForAnActiveChildWithALimit) {
    ASSERT_NO_FATAL_FAILURE(limitScreenTime(600));
    const auto started = kSummerNoon - minutes(10);

    const auto first = host->ensureScreenTimeTracked("501", 900001, "", started, kSummerNoon, "probe");
    ASSERT_TRUE(first.has_value()) << first.error().description();
    ASSERT_TRUE(*first);
    const Json snapshot = exported();
    ASSERT_EQ(snapshot["active_screen_sessions"].size(), 1u);
    EXPECT_EQ(snapshot["active_screen_sessions"][0]["subject_platform_id"], "501");
    EXPECT_EQ(contracts::parseInternetDateTime(snapshot["active_screen_sessions"][0]["active_since_utc"].get<std::string>()),
              started);
    EXPECT_EQ(snapshot["user_activity"], Json::parse(R"([{"subject_platform_id":"501","foreground_process_id":900001,)"
                                                     R"("idle_started_at_utc":null}])"));
    ASSERT_EQ(snapshot["active_processes"].size(), 1u);
    const Json& pseudo = snapshot["active_processes"][0];
    EXPECT_EQ(pseudo["app_tracking_key"], "__screen_time_activity__");
    EXPECT_EQ(pseudo["raw_process_name"], "Device activity");
    EXPECT_EQ(pseudo["bin_path"], "Device activity") << "the engine fills the path from the name";
    EXPECT_EQ(pseudo["device_id"], "unknown-device");
    const auto anchors = host->getScreenTimeAnchors();
    ASSERT_TRUE(anchors.has_value());
    EXPECT_THAT(*anchors, ElementsAre(PolicyCoreHost::ScreenTimeAnchor{"501", 900001, "Device activity", started}));

    // Tracked now: the session has a live process.
    EXPECT_EQ(host->ensureScreenTimeTracked("501", 900001, "", started, kSummerNoon, "probe"), false);
    EXPECT_EQ(host->ensureScreenTimeTracked("501", 900001, "", started, kSummerNoon, "probe",
                                            [](std::int64_t) { return true; }),
              false);

    // Every process behind the session is gone: a new session from the new activity.
    const auto later = kSummerNoon + minutes(5);
    std::vector<std::int64_t> asked;
    EXPECT_EQ(host->ensureScreenTimeTracked("501", 900002, "loginwindow", later, later, "probe",
                                            [&asked](std::int64_t pid) {
                                                asked.push_back(pid);
                                                return false;
                                            }),
              true);
    EXPECT_THAT(asked, ElementsAre(900001));
    const auto replaced = host->getScreenTimeAnchors();
    ASSERT_TRUE(replaced.has_value());
    EXPECT_THAT(*replaced, ElementsAre(PolicyCoreHost::ScreenTimeAnchor{"501", 900002, "loginwindow", later}));
    const Json after = exported();
    ASSERT_EQ(after["active_screen_sessions"].size(), 1u);
    EXPECT_EQ(contracts::parseInternetDateTime(after["active_screen_sessions"][0]["active_since_utc"].get<std::string>()),
              later);
    EXPECT_EQ(after["user_activity"][0]["foreground_process_id"], 900002)
        << "the dead foreground process gave way to the new activity";
}

TEST_F(PolicyCoreHostSnapshotTest, AChildWhoseScreenTimeIsSpentIsNotTracked) {
    ASSERT_NO_FATAL_FAILURE(limitScreenTime(3600));
    const auto tracked = host->ensureScreenTimeTracked("501", 900001, "", kSummerNoon, kSummerNoon, "probe");
    ASSERT_TRUE(tracked.has_value()) << tracked.error().description();
    EXPECT_FALSE(*tracked);
    EXPECT_EQ(exported()["active_processes"], Json::array());
}

}  // namespace
}  // namespace norvale::daemon
