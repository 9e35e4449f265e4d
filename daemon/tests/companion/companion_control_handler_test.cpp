// The companion's control actions against the real policy engine, with fake endings.

#include "companion/companion_control_handler.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../policy_host/observed_policy_core_library.hpp"
#include "../policy_host/policy_host_test_support.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::CompanionControlResult;
using contracts::CompanionPipeRequest;
using Json = contracts::coding::Json;

const contracts::Timestamp kNoon = sys_days(2024y / July / 15) + hours(12);

// Child 501 has the app "Game" in the group "Games" and a device screen-time limit.
const std::string kBundle = Json{{"schema_version", 1},
                                 {"type", "policy_bundle"},
                                 {"device_id", "device-1"},
                                 {"policy_revision", 1},
                                 {"policy_hash", "h1"},
                                 {"child_policy_sets",
                                  {{{"subject_platform_id", "501"},
                                    {"screen_time_policy", {{"device_daily_limit_minutes", 600}}},
                                    {"compiled_app_rules",
                                     {{{"rule_id", "r-game"},
                                       {"tracking_key", "app:game"},
                                       {"display_name", "Game"},
                                       {"matchers", {{{"type", "process_name_equals"}, {"value", "game"}}}},
                                       {"allowed_path_prefixes", {"/opt/game"}},
                                       {"group_tracking_key", "group:games"},
                                       {"group_display_name", "Games"},
                                       {"group_daily_limit_minutes", 300},
                                       {"daily_limit_minutes", 240}}}}}}}}
                                .dump();

// Ends every process it is asked to except the survivors, and says so at once; refuses a subject
// that is no uid, as the real enforcer does.
class FakeEndings final : public ProcessEndings {
public:
    struct Call {
        std::int64_t processId;
        std::string appName;
        std::string userSid;
        std::string reason;
        ProcessEnforcer::Grace grace;
        IfUnderWay ifUnderWay;
    };

    Begun start(Request request, Done done, IfUnderWay ifUnderWay) override {
        calls.push_back({request.processId, request.appName, request.userSid, request.reason, request.grace,
                         ifUnderWay});
        const bool numeric = !request.userSid.empty() && std::ranges::all_of(request.userSid, [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (done) done(numeric && !survivors.contains(request.processId));
        return Begun::started;
    }

    std::vector<Call> calls;
    std::set<std::int64_t> survivors;
};

Json resultJson(const CompanionControlResult& result) {
    return contracts::coding::Encoder(contracts::coding::Style{}).encodeJson(result).value();
}

class CompanionControlHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto installed = host->replacePolicyBundle(kBundle);
        ASSERT_TRUE(installed.has_value()) << installed.error().description();
        for (const std::int64_t pid : {101, 102, 103}) {
            const PolicyCoreProcessStartedPayload started{.subjectPlatformId = "501",
                                                          .processId = pid,
                                                          .processStartedAtUtc = kNoon,
                                                          .rawProcessName = "game",
                                                          .normalizedPath = "/opt/game/game",
                                                          .pathPresent = true};
            const auto submitted = host->submitEvent("process_started", "process_start", kNoon, started);
            ASSERT_TRUE(submitted.has_value()) << submitted.error().description();
            ASSERT_EQ(submitted->primaryReasonCode, "allowed_explicit_allowlist");
        }
        clock.set(kNoon + seconds(30));
    }

    std::unique_ptr<PolicyCoreHost> makeHost() {
        return std::make_unique<PolicyCoreHost>(
            PolicyCoreHost::Configuration{.deviceId = "device-1", .dayResetTimeLocal = "00:00"},
            PolicyCoreHost::Platform{
                .library = library, .localTimeOffset = offset, .wallClock = clock, .newUuid = [this] {
                    return uuids();
                }});
    }

    CompanionControlResult execute(std::string_view subject, std::string action, std::string key,
                                   std::string path = "") {
        CompanionPipeRequest request{.command = "control",
                                     .trackingKey = std::move(key),
                                     .action = std::move(action),
                                     .executablePath = std::move(path)};
        return CompanionControlHandler(*host, endings, paths, clock).execute(subject, request);
    }

    // The "process_stopped" events the engine was handed, as "source platform subject pid".
    std::vector<std::string> stoppedEvents() const {
        std::vector<std::string> out;
        for (const auto& text : library.requests("submitEvent")) {
            const Json event = Json::parse(text);
            if (event["event_type"] != "process_stopped") continue;
            const Json& payload = event["payload"];
            out.push_back(event["source"].get<std::string>() + " " + payload["platform"].get<std::string>() + " " +
                          payload["subject_platform_id"].get<std::string>() + " " +
                          std::to_string(payload["process_id"].get<std::int64_t>()));
            EXPECT_FALSE(event.contains("sequence_number") && !event["sequence_number"].is_null());
            EXPECT_FALSE(payload.contains("device_id") && !payload["device_id"].is_null());
        }
        return out;
    }

    // The running processes the engine counts for the app target `key` of child 501.
    std::vector<std::int64_t> runningOf(std::string_view key) {
        const auto status = host->queryStatus("501", clock.now(), true);
        EXPECT_TRUE(status.has_value());
        for (const auto& target : status.value_or(PolicyCoreStatusSnapshot{}).targets) {
            if (target.trackingKey == key) return target.activeRuntimeIds.value_or(std::vector<std::int64_t>{});
        }
        return {};
    }

    LinkedPolicyCoreLibrary linked;
    testing::ObservedPolicyCoreLibrary library{linked};
    testing::FakeLocalTimeOffset offset;
    testing::CountingUuids uuids;
    platform::testing::FakeWallClock clock{kNoon};
    std::unique_ptr<PolicyCoreHost> host = makeHost();
    FakeEndings endings;
    PathPermissionRequestStore paths{clock};
};

TEST_F(CompanionControlHandlerTest, KillEndsTheAppsProcessesAndTellsTheEngineOfEachOneEnded) {
    endings.survivors = {102};
    const auto result = execute("501", "  KILL\n", " App:Game\t");

    EXPECT_EQ(resultJson(result), (Json{{"tracking_key", "App:Game"},
                                        {"display_name", "Game"},
                                        {"action", "kill"},
                                        {"targeted_process_count", 3},
                                        {"affected_process_count", 2},
                                        {"succeeded", true},
                                        {"message", "Terminated 2 process(es)."}}));
    ASSERT_EQ(endings.calls.size(), 3u);
    for (const auto& call : endings.calls) {
        EXPECT_EQ(call.appName, "App:Game");
        EXPECT_EQ(call.userSid, "501");
        EXPECT_EQ(call.reason, "Companion control requested 'kill'.");
    }
    EXPECT_EQ(stoppedEvents(),
              (std::vector<std::string>{"companion_control macos 501 101", "companion_control macos 501 103"}));
    EXPECT_EQ(runningOf("app:game"), std::vector<std::int64_t>{102});
}

TEST_F(CompanionControlHandlerTest, KillEndsEveryProcessOfTheAppTogetherEachGraceEndingWithItsProcess) {
    const auto result = execute("501", "kill", "app:game");

    std::vector<std::int64_t> asked;
    for (const auto& call : endings.calls) {
        asked.push_back(call.processId);
        EXPECT_EQ(call.grace, ProcessEnforcer::Grace::untilEnded);
        EXPECT_EQ(call.ifUnderWay, ProcessEndings::IfUnderWay::join) << "one being ended already is awaited";
    }
    std::ranges::sort(asked);
    EXPECT_EQ(asked, (std::vector<std::int64_t>{101, 102, 103}));
    EXPECT_EQ(result.affectedProcessCount, 3);
    EXPECT_EQ(result.message, "Terminated 3 process(es).");
    EXPECT_EQ(stoppedEvents(), (std::vector<std::string>{"companion_control macos 501 101",
                                                         "companion_control macos 501 102",
                                                         "companion_control macos 501 103"}));
}

TEST_F(CompanionControlHandlerTest, KillThatEndsNothingFailsAndTellsTheEngineNothing) {
    endings.survivors = {101, 102, 103};
    const auto result = execute("501", "kill", "app:game");
    EXPECT_EQ(result.targetedProcessCount, 3);
    EXPECT_EQ(result.affectedProcessCount, 0);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, "Failed to terminate matched process(es).");
    EXPECT_TRUE(stoppedEvents().empty());
    EXPECT_EQ(runningOf("app:game").size(), 3u);
}

TEST_F(CompanionControlHandlerTest, ActionsThatFindNothingToDo) {
    // The group and the screen count the game's processes too, but are never ended this way.
    ASSERT_EQ(runningOf("group:games").size(), 3u);

    paths.recordBlockedPath("501", "app:tool", "Tool", "/media/Tool", kNoon);
    struct Case {
        const char* subject;
        const char* action;
        const char* key;
        const char* path;
        Json expected;  // tracking key, display name, action, succeeded, message; counts are 0
    };
    const std::string noMatch = "No active processes matched this watched app.";
    const std::string noKey = "Missing tracking key.";
    const std::string unsupported = "Unsupported control action.";
    const std::string notPending = "No blocked path is pending for this app.";
    const Case cases[] = {
        {"501", "kill", "group:games", "", {"group:games", "group:games", "kill", false, noMatch}},
        {"501", "kill", "screen:device", "", {"screen:device", "screen:device", "kill", false, noMatch}},
        {"501", "kill", "app:chess", "", {"app:chess", "app:chess", "kill", false, noMatch}},
        {"501", "kill", " \n", "", {"", "", "kill", false, noKey}},
        {"501", " Explode ", "", "", {"", "", "explode", false, noKey}},
        {"501", " Explode ", " app:game ", "", {"app:game", "app:game", "explode", false, unsupported}},
        {"501", "", "app:game", "", {"app:game", "app:game", "", false, unsupported}},
        // A caller without identity: the engine has nothing of it, and nothing is ended.
        {"", "kill", "app:game", "", {"app:game", "app:game", "kill", false, noMatch}},
        // The path is passed on as received, so a path with a space before it names another file.
        {"501",
         "request_permission",
         "app:tool",
         " /media/Tool",
         {"app:tool", "app:tool", "request_permission", false, notPending}},
        {"",
         "request_permission",
         "app:tool",
         "/media/Tool",
         {"app:tool", "app:tool", "request_permission", false, notPending}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " / " + c.key + " / " + c.subject);
        const auto result = execute(c.subject, c.action, c.key, c.path);
        EXPECT_EQ((Json{result.trackingKey, result.displayName, result.action, result.succeeded, result.message}),
                  c.expected);
        EXPECT_EQ(result.targetedProcessCount, 0);
        EXPECT_EQ(result.affectedProcessCount, 0);
        EXPECT_FALSE(result.outcome.has_value());
        EXPECT_FALSE(result.requestId.has_value());
    }
    EXPECT_TRUE(endings.calls.empty());
    EXPECT_TRUE(stoppedEvents().empty());
    EXPECT_EQ(paths.pending("501")[0].state, "blocked");
}

TEST_F(CompanionControlHandlerTest, RequestPermissionMarksTheBlockedPathForTheParent) {
    paths.recordBlockedPath("501", "App:Tool", "Tool", "/media/Tool", kNoon);
    const auto result = execute("501", " Request_Permission ", " APP:TOOL ", "/media/Tool");

    EXPECT_EQ(resultJson(result), (Json{{"tracking_key", "APP:TOOL"},
                                        {"display_name", "APP:TOOL"},
                                        {"action", "request_permission"},
                                        {"targeted_process_count", 0},
                                        {"affected_process_count", 0},
                                        {"succeeded", true},
                                        {"message", "Permission request recorded."}}));
    const auto pending = paths.pending("501");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].state, "requested");
    EXPECT_EQ(pending[0].requestedAtUtc, clock.now());
}

TEST_F(CompanionControlHandlerTest, AFailedStatusQueryIsTheResultsMessage) {
    host = makeHost();
    library.spoilNextCreations(2);
    const auto failed = host->queryStatus("501", clock.now(), true);
    ASSERT_FALSE(failed.has_value());
    const auto result = execute("501", "kill", "app:game");

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.displayName, "app:game");
    EXPECT_EQ(result.targetedProcessCount, 0);
    EXPECT_EQ(result.message, failed.error().description());
    EXPECT_TRUE(endings.calls.empty());
}

}  // namespace
}  // namespace norvale::daemon
