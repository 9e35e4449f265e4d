// The companion request handler: dispatch, the poll answer and the debug commands, with the
// orchestrator and the device-lock coordinator mocked, the policy core host over a scripted engine
// and the real stores and relays.

#include "companion/default_companion_request_handler.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "companion/companion_request_bounds.hpp"
#include "../policy_host/fake_policy_core_library.hpp"
#include "../policy_host/policy_host_test_support.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "../support/manual_time.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Optional;
using ::testing::Return;
using ::testing::SizeIs;
using contracts::CompanionControlResult;
using contracts::CompanionDeviceLockCommand;
using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;
using contracts::CompanionWebVerdict;
using contracts::CompanionWebVisit;
using contracts::Timestamp;
using Json = contracts::coding::Json;

const Timestamp kHandlerNow = sys_days(2024y / May / 1) + hours(9);
// What the scripted engine stamps its snapshots with; not the dispatch time.
const Timestamp kSnapshotTime = sys_days(2024y / May / 1) + hours(7) + minutes(5) + seconds(9);

class MockOrchestrator : public CompanionOrchestrating {
public:
    MOCK_METHOD(bool, isSessionOnConsoleUnlocked, (std::string_view), (override));
    MOCK_METHOD(void, ingestCompanionActivity,
                (const std::optional<std::string>&, std::optional<std::int64_t>, std::optional<double>, double,
                 Timestamp),
                (override));
    MOCK_METHOD(void, observeChildStatusForVantorEvents, (std::string_view, const PolicyCoreStatusSnapshot&, Timestamp),
                (override));
    MOCK_METHOD(void, observeSessionLockEdge, (std::string_view, const contracts::CompanionSessionLockEdge&),
                (override));
    MOCK_METHOD(void, emitDemoStatus, (Timestamp), (override));
    MOCK_METHOD(std::vector<CompanionWebVerdict>, handleWebVisits,
                (std::string_view, const std::vector<CompanionWebVisit>&, Timestamp), (override));
    MOCK_METHOD(std::vector<CompanionWebVerdict>, handleWebActivity,
                (std::string_view, const std::vector<CompanionWebVisit>&, const std::optional<std::string>&,
                 Timestamp),
                (override));
    MOCK_METHOD(void, handleWebVerdictResult, (std::string_view, const contracts::CompanionWebVerdictResult&, Timestamp),
                (override));
    MOCK_METHOD(void, handleLumiskLiveness, (std::string_view, const contracts::CompanionLumiskLiveness&, Timestamp),
                (override));
};

class MockDeviceLock : public CompanionDeviceLocking {
public:
    MOCK_METHOD(std::optional<CompanionDeviceLockCommand>, evaluatePoll,
                (std::string_view, bool, const PolicyCoreStatusSnapshot&, Timestamp), (override));
    MOCK_METHOD(std::string_view, observeReportedLockEdge,
                (std::string_view, const contracts::CompanionSessionLockEdge&, Timestamp), (override));
    MOCK_METHOD(std::optional<CompanionDeviceLockCommand>, executeDebugCommand,
                (std::string_view, std::string_view, std::optional<std::int64_t>, std::optional<std::int64_t>,
                 Timestamp),
                (override));
};

class NoEndings final : public ProcessEndings {
public:
    Begun start(Request, Done, IfUnderWay) override { return Begun::refused; }
};

class CountingWake final : public platform::WakeNotificationPosting {
public:
    std::expected<void, std::error_code> post() override {
        ++posts;
        return {};
    }
    int posts = 0;
};

// A record as its JSON; an absent one as null.
template <class R>
Json json(const R& record) {
    return contracts::coding::Encoder(contracts::coding::Style{}).encodeJson(record).value();
}
template <class R>
Json json(const std::optional<R>& record) {
    return record ? json(*record) : Json();
}

// One engine status target with its usage total.
Json target(std::string kind, std::string key, std::int64_t foreground = 0, std::int64_t background = 0,
            std::int64_t idle = 0, std::int64_t locked = 0) {
    return Json{{"target_kind", kind},
                {"tracking_key", key},
                {"display_name", key + " name"},
                {"state", "active"},
                {"reason_code", "allowed_tracking_started"},
                {"daily_limit_seconds", 3600},
                {"remaining_seconds", 1800},
                {"usage",
                 {{"persisted", Json::object()},
                  {"live", Json::object()},
                  {"total",
                   {{"foreground_seconds", foreground},
                    {"background_seconds", background},
                    {"idle_seconds", idle},
                    {"locked_seconds", locked}}},
                  {"billable_seconds", 0}}},
                {"active_runtime_count", 0}};
}


class RequestHandlerTest : public ::testing::Test {
protected:
    RequestHandlerTest() {
        answerTargets(Json::array());
        ON_CALL(deviceLock, observeReportedLockEdge).WillByDefault(Return(std::string_view("recorded")));
    }

    // The engine answers every status query with these targets.
    void answerTargets(Json targets) {
        library.answer("queryStatus", 0,
                       Json{{"generated_at_utc", "2024-05-01T07:05:09+00:00"},
                            {"subject_platform_id", "501"},
                            {"policy_revision", 7},
                            {"targets", std::move(targets)}}
                           .dump());
    }

    DefaultCompanionRequestHandler::Dependencies dependencies() {
        return {.policyCoreHost = &host,
                .deviceLockCoordinator = &deviceLock,
                .notificationStore = notifications,
                .pathPermissionStore = &paths,
                .timeRequestRelay = &timeRelay,
                .controlHandler = &control,
                .orchestrator = &orchestrator,
                .options = options,
                .seenLocalAccountStore = &seen,
                .guidanceRelay = &guidance,
                .wake = &wake,
                .clock = &clock,
                .daemonUid = 4242,
                .logSink = &log,
                .uptime = &time};
    }

    CompanionPipeResponse handle(const CompanionPipeRequest& request, std::optional<std::uint32_t> uid = 1001) {
        const std::optional<CompanionCaller> caller =
            uid ? std::optional(CompanionCaller{.uid = *uid, .pid = 77}) : std::nullopt;
        return DefaultCompanionRequestHandler(dependencies()).handle(request, caller);
    }
    CompanionPipeResponse handle(const CompanionPipeRequest& request, const DefaultCompanionRequestHandler::Dependencies& deps,
                                 std::optional<std::uint32_t> uid = 1001) {
        const std::optional<CompanionCaller> caller =
            uid ? std::optional(CompanionCaller{.uid = *uid, .pid = 77}) : std::nullopt;
        return DefaultCompanionRequestHandler(deps).handle(request, caller);
    }

    // The subjects the engine was asked about, in order.
    std::vector<std::string> queriedSubjects() const {
        std::vector<std::string> subjects;
        for (const auto& call : library.calls()) {
            if (call.function == "queryStatus") subjects.push_back(Json::parse(call.request)["subject_platform_id"]);
        }
        return subjects;
    }

    platform::testing::TemporaryFolder root;
    platform::testing::FakeWallClock clock{kHandlerNow};
    testing::FakePolicyCoreLibrary library;
    testing::FakeLocalTimeOffset offset;
    testing::CountingUuids uuids;
    PolicyCoreHost host{PolicyCoreHost::Configuration{.deviceId = "device-1", .dayResetTimeLocal = "00:00"},
                        PolicyCoreHost::Platform{.library = library,
                                                 .localTimeOffset = offset,
                                                 .wallClock = clock,
                                                 .newUuid = [this] { return uuids(); }}};
    NiceMock<MockOrchestrator> orchestrator;
    NiceMock<MockDeviceLock> deviceLock;
    std::shared_ptr<CompanionNotificationStore> notifications = std::make_shared<CompanionNotificationStore>();
    PathPermissionRequestStore paths{clock};
    NoEndings endings;
    CompanionControlHandler control{host, endings, paths, clock};
    testing::ManualTime time;
    CompanionTimeRequestRelay timeRelay{nullptr, nullptr, 45, 5, nullptr, {}, clock, time};
    CompanionGuidanceRelay guidance{nullptr, nullptr, [] {}};
    SeenLocalAccountStore seen{root.path() / "seen.json", clock, 1000};
    CountingWake wake;
    platform::CapturingLogSink log;
    MonitoringOptions options{};
};


// ---- dispatch ----

TEST_F(RequestHandlerTest, CommandsAreMatchedInAnyCaseButNotTrimmed) {
    for (const char* command : {"poll", "POLL", "PoLl"}) {
        const auto response = handle({.command = command});
        EXPECT_EQ(response.error, "") << command;
        EXPECT_EQ(response.generatedAtUtc, kSnapshotTime) << command << ": a poll answer";
    }
    EXPECT_EQ(queriedSubjects(), (std::vector<std::string>{"1001", "1001", "1001"}));

    for (const char* command : {" poll", "poll\n", "Frobnicate ", ""}) {
        const auto response = handle({.command = command});
        EXPECT_EQ(response.error, std::string("unknown command: ") + command);
        EXPECT_EQ(response.generatedAtUtc, kHandlerNow);
        EXPECT_EQ(response.serviceStatus, "Running");
        EXPECT_FALSE(response.controlResult.has_value());
    }
    EXPECT_THAT(queriedSubjects(), SizeIs(3)) << "an unknown command reaches nothing";
}

TEST_F(RequestHandlerTest, EveryIdentifiedRequestMarksItsAccountSeenFirst) {
    handle({.command = "no_such_command"}, 1001);
    EXPECT_TRUE(seen.isSeen("1001"));
    EXPECT_TRUE(seen.consumePendingReport());

    handle({.command = "web_visit"}, 1002);
    EXPECT_TRUE(seen.isSeen("1002")) << "the web filter's commands too";
    EXPECT_TRUE(seen.consumePendingReport());

    handle({.command = "poll"}, std::nullopt);
    EXPECT_FALSE(seen.consumePendingReport()) << "no caller, no account";

    auto deps = dependencies();
    deps.seenLocalAccountStore = nullptr;
    EXPECT_EQ(handle({.command = "poll"}, deps, 1003).error, "");
    EXPECT_FALSE(seen.isSeen("1003"));
}

TEST_F(RequestHandlerTest, BothTimeRequestNamesReachTheRelay) {
    for (const char* command : {"request_screen_time", "Request_More_Time"}) {
        const auto response =
            handle({.command = command, .trackingKey = "screen:device", .requestedMinutes = 3, .clientRequestId = "c1"});
        ASSERT_TRUE(response.controlResult.has_value()) << command;
        EXPECT_EQ(response.controlResult->outcome, std::optional<std::string>("invalid_requested_minutes")) << command;
        EXPECT_EQ(response.generatedAtUtc, kSnapshotTime) << command << ": a poll answer";
    }
}

TEST_F(RequestHandlerTest, WithoutATimeRequestRelayBothNamesAnswerRelayUnavailable) {
    auto deps = dependencies();
    deps.timeRequestRelay = nullptr;
    for (const auto& [command, minutes, shown] :
         {std::tuple{"request_more_time", std::optional<std::int64_t>{}, std::int64_t{15}},
          std::tuple{"request_screen_time", std::optional<std::int64_t>{30}, std::int64_t{30}}}) {
        const auto response = handle({.command = command, .trackingKey = "screen:global", .requestedMinutes = minutes}, deps);
        ASSERT_TRUE(response.controlResult.has_value());
        const CompanionControlResult expected{
            .trackingKey = "screen:global",
            .displayName = "",
            .action = "request_screen_time",
            .targetedProcessCount = 0,
            .affectedProcessCount = 0,
            .succeeded = false,
            .message = CompanionTimeRequestRelay::childMessage("relay_unavailable", std::nullopt, "", shown),
            .outcome = "relay_unavailable",
            .requestId = std::nullopt};
        EXPECT_EQ(json(*response.controlResult), json(expected)) << command;
    }
}

// A pairing's admin command, run by root, has the sync start over; nobody else can, and a restart
// that fails says why.
TEST_F(RequestHandlerTest, OnlyRootHasTheCloudSyncStartOverWithNewCredentials) {
    int restarts = 0;
    std::expected<void, std::string> outcome;
    auto deps = dependencies();
    deps.restartRemoteSync = [&]() -> std::expected<void, std::string> {
        ++restarts;
        return outcome;
    };
    const CompanionPipeRequest request{.command = "remote_credentials_changed"};
    const std::string refused = "remote_credentials_changed is not allowed for this caller";
    EXPECT_EQ(handle(request, deps, 1001).error, refused);
    EXPECT_EQ(handle(request, deps, std::nullopt).error, refused);
    EXPECT_EQ(handle(request, deps, 4242).error, refused) << "not even the daemon's own uid when it is not root";
    EXPECT_EQ(restarts, 0);

    const auto done = handle(request, deps, 0);
    EXPECT_EQ(done.error, "");
    EXPECT_EQ(done.generatedAtUtc, kHandlerNow);
    outcome = std::unexpected(std::string("the service is stopping"));
    EXPECT_EQ(handle(request, deps, 0).error, "the service is stopping");
    EXPECT_EQ(restarts, 2);

    EXPECT_EQ(handle(request, dependencies(), 0).error, refused) << "a handler without the restart refuses";
}

// A caller repeating a refused command cannot flood the system log: each command's refusals of each
// caller are logged once a minute, the first at once and the rest as one line with their count.
TEST_F(RequestHandlerTest, RefusedCommandsAreLoggedOnceAMinutePerCommandAndCaller) {
    auto deps = dependencies();
    deps.restartRemoteSync = [] { return std::expected<void, std::string>(); };
    const auto from = [](std::optional<std::uint32_t> uid) {
        return uid ? std::optional(CompanionCaller{.uid = *uid, .pid = 77}) : std::nullopt;
    };
    const CompanionPipeRequest credentials{.command = "remote_credentials_changed"};
    const CompanionPipeRequest lockDebug{.command = "device_lock_debug", .action = "debug_warning"};
    const CompanionPipeRequest noticeDebug{.command = "Notification_Debug", .action = "warning"};
    {
        DefaultCompanionRequestHandler handler(deps);
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(handler.handle(credentials, from(65534)).error,
                      "remote_credentials_changed is not allowed for this caller");
        }
        for (int i = 0; i < 3; ++i) handler.handle(lockDebug, from(1001));
        for (int i = 0; i < 2; ++i) handler.handle(noticeDebug, from(std::nullopt));
        handler.handle(credentials, from(1001));
        EXPECT_EQ(handler.handle(credentials, from(0)).error, "") << "root is not refused, nor counted";
        EXPECT_EQ(log.messages("ipc-handler"),
                  (std::vector<std::string>{"remote_credentials_changed refused for caller 65534",
                                            "device_lock_debug refused for caller 1001",
                                            "notification_debug refused for caller <unidentified>",
                                            "remote_credentials_changed refused for caller 1001"}));

        // Once the minute has passed, the next refusal is logged at once with those held.
        time.advance(60);
        handler.handle(credentials, from(65534));
        EXPECT_EQ(log.messages("ipc-handler").back(),
                  "remote_credentials_changed refused for caller 65534 (500 times since last logged)");
    }
    // The handler's end logs what it still held.
    const auto lines = log.messages("ipc-handler");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{"device_lock_debug refused for caller 1001 (2 times since last logged)",
                                        "notification_debug refused for caller <unidentified>"}));
}

TEST_F(RequestHandlerTest, GuidanceAnswersNeedARelayAndThenACaller) {
    const CompanionPipeRequest request{
        .command = "guidance_response",
        .guidanceResponse = contracts::CompanionGuidanceResponse{.messageId = "m1", .selectedResponse = "OK"}};
    auto deps = dependencies();
    deps.guidanceRelay = nullptr;
    const auto noRelay = handle(request, deps, 1001);
    ASSERT_TRUE(noRelay.controlResult.has_value());
    EXPECT_EQ(noRelay.controlResult->message, "Guidance relay is not available.");
    EXPECT_EQ(handle(request, deps, std::nullopt).controlResult->message, "Guidance relay is not available.")
        << "the missing relay wins over the missing caller";

    guidance.deliver({.messageId = "m1", .userSid = "", .title = "Hi"});
    const auto anonymous = handle(request, std::nullopt);
    const CompanionControlResult refused{.trackingKey = "",
                                         .displayName = "",
                                         .action = "guidance_response",
                                         .succeeded = false,
                                         .message = "Guidance response needs an identified caller."};
    EXPECT_EQ(json(anonymous.controlResult), json(refused));
    EXPECT_THAT(guidance.active(""), SizeIs(1)) << "the relay was not asked";

    const auto withoutRecord = handle({.command = "guidance_response"});
    EXPECT_EQ(withoutRecord.controlResult->message, "Guidance response refused: missing_message_id.")
        << "an absent answer is handed on with an empty id";
}

TEST_F(RequestHandlerTest, WebVisitsAreCutTo64AndNeedACallerAndAVisit) {
    std::vector<CompanionWebVisit> visits;
    for (int i = 0; i < 100; ++i) visits.push_back({.host = "h" + std::to_string(i) + ".example"});
    const std::vector<CompanionWebVerdict> verdicts{{.host = "h0.example", .action = "block"}};

    EXPECT_CALL(orchestrator, handleWebVisits(Eq("1001"), _, kHandlerNow))
        .WillOnce([&](std::string_view, const std::vector<CompanionWebVisit>& handed, Timestamp) {
            EXPECT_EQ(handed, std::vector<CompanionWebVisit>(visits.begin(), visits.begin() + 64));
            return verdicts;
        });
    const auto response = handle({.command = "web_visit", .webVisits = visits});
    EXPECT_EQ(response.webVerdicts, verdicts);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.generatedAtUtc, kHandlerNow);
    EXPECT_TRUE(response.statuses.empty());
    EXPECT_THAT(queriedSubjects(), SizeIs(0)) << "a plain answer";

    ::testing::Mock::VerifyAndClearExpectations(&orchestrator);
    EXPECT_CALL(orchestrator, handleWebVisits).Times(0);
    EXPECT_TRUE(handle({.command = "web_visit", .webVisits = std::vector<CompanionWebVisit>{}}).webVerdicts.empty());
    EXPECT_TRUE(handle({.command = "web_visit"}).webVerdicts.empty());
    EXPECT_TRUE(handle({.command = "web_visit", .webVisits = visits}, std::nullopt).webVerdicts.empty());
}

TEST_F(RequestHandlerTest, AFieldBeyondItsBoundRefusesTheWholeRequestBeforeAnythingIsKept) {
    namespace Bounds = CompanionRequestBounds;
    const std::string host(Bounds::maxHostBytes, 'h');
    const auto visits = [](std::vector<CompanionWebVisit> list) { return std::optional(std::move(list)); };
    struct Case {
        const char* name;
        CompanionPipeRequest request;
        std::string refusal;  // after "request refused: "
    };
    const std::vector<Case> cases = {
        {"a host of 254 bytes", {.command = "web_visit", .webVisits = visits({{.host = "a"}, {.host = host + "x"}})},
         "webVisits[1].host has 254 bytes, at most 253 are taken"},
        {"a 1 MB domain", {.command = "web_visit", .webVisits = visits({{.host = "a", .registrableDomain = std::string(1 << 20, 'd')}})},
         "webVisits[0].registrableDomain has 1048576 bytes, at most 253 are taken"},
        {"too many visits", {.command = "web_activity", .webVisits = std::vector<CompanionWebVisit>(Bounds::maxWebVisits + 1)},
         "webVisits has 1025 entries, at most 1024 are taken"},
        {"a 1.9 MB extension version",
         {.command = "lumisk_liveness",
          .lumiskLiveness = contracts::CompanionLumiskLiveness{.kind = "heartbeat", .browser = "chrome",
                                                               .extensionVersion = std::string(1'900'000, '9')}},
         "lumiskLiveness.extensionVersion has 1900000 bytes, at most 64 are taken"},
        {"a long decision id",
         {.command = "web_verdict_result",
          .webVerdictResult = contracts::CompanionWebVerdictResult{.decisionId = std::string(129, 'i'), .host = "a"}},
         "webVerdictResult.decisionId has 129 bytes, at most 128 are taken"},
        {"a path past the kernel's", {.command = "control", .action = "request_permission", .executablePath = "/" + std::string(4096, 'p')},
         "executablePath has 4097 bytes, at most 4096 are taken"},
        {"a long client request id", {.command = "request_screen_time", .clientRequestId = std::string(200, 'c')},
         "clientRequestId has 200 bytes, at most 128 are taken"},
        {"a long answer to guidance",
         {.command = "guidance_response",
          .guidanceResponse = contracts::CompanionGuidanceResponse{.messageId = "m", .selectedResponse = std::string(1025, 'r')}},
         "guidanceResponse.selectedResponse has 1025 bytes, at most 1024 are taken"},
        {"a long command", {.command = std::string(65, 'c')}, "command has 65 bytes, at most 64 are taken"},
    };
    EXPECT_CALL(orchestrator, handleWebVisits).Times(0);
    EXPECT_CALL(orchestrator, handleWebActivity).Times(0);
    EXPECT_CALL(orchestrator, handleLumiskLiveness).Times(0);
    EXPECT_CALL(orchestrator, handleWebVerdictResult).Times(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = handle(c.request);
        EXPECT_EQ(response.error, "request refused: " + c.refusal);
        EXPECT_EQ(response.controlResult, std::nullopt);
        EXPECT_TRUE(response.webVerdicts.empty());
    }
    EXPECT_THAT(queriedSubjects(), SizeIs(0));

    // Every field at its bound is handled.
    ::testing::Mock::VerifyAndClearExpectations(&orchestrator);
    EXPECT_CALL(orchestrator, handleWebVisits(Eq("1001"), SizeIs(1), kHandlerNow)).Times(1);
    const auto atBound = handle({.command = "web_visit", .webVisits = visits({{.host = host, .registrableDomain = host}})});
    EXPECT_EQ(atBound.error, "");
}

TEST_F(RequestHandlerTest, WebActivityGoesOnWithoutVisitsAndTakesTheBrowserFromTheFirstVisit) {
    InSequence order;
    EXPECT_CALL(orchestrator, handleWebActivity(Eq("1001"), SizeIs(0), Eq(std::optional<std::string>("chromium")), kHandlerNow));
    EXPECT_CALL(orchestrator, handleWebActivity(Eq("1001"), SizeIs(1), Eq(std::optional<std::string>("brave")), kHandlerNow));
    EXPECT_CALL(orchestrator, handleWebActivity(Eq("1001"), SizeIs(1), Eq(std::optional<std::string>()), kHandlerNow));
    handle({.command = "web_activity", .browser = "chromium"});
    handle({.command = "web_activity", .webVisits = std::vector<CompanionWebVisit>{{.host = "a", .browser = "brave"}}});
    handle({.command = "web_activity", .webVisits = std::vector<CompanionWebVisit>{{.host = "a"}}});
    handle({.command = "web_activity", .browser = "chromium"}, std::nullopt);  // no caller: nothing
}

TEST_F(RequestHandlerTest, LivenessAndVerdictResultsNeedTheirRecordsAndACaller) {
    const contracts::CompanionLumiskLiveness liveness{.kind = "heartbeat", .browser = "chromium"};
    const contracts::CompanionWebVerdictResult result{};
    EXPECT_CALL(orchestrator, handleLumiskLiveness(Eq("1001"), liveness, kHandlerNow)).Times(1);
    EXPECT_CALL(orchestrator, handleWebVerdictResult(Eq("1001"), result, kHandlerNow)).Times(1);

    for (const auto& request : {CompanionPipeRequest{.command = "lumisk_liveness"},
                                CompanionPipeRequest{.command = "web_verdict_result"}}) {
        const auto response = handle(request);
        EXPECT_EQ(response.error, "") << request.command;
        EXPECT_EQ(response.generatedAtUtc, kHandlerNow) << request.command;
    }
    handle({.command = "lumisk_liveness", .lumiskLiveness = liveness}, std::nullopt);
    handle({.command = "web_verdict_result", .webVerdictResult = result}, std::nullopt);
    handle({.command = "lumisk_liveness", .lumiskLiveness = liveness});
    handle({.command = "web_verdict_result", .webVerdictResult = result});
}

TEST_F(RequestHandlerTest, SessionLockEdgesGoToTheCoordinatorThenTheOrchestratorAndAnswerAPoll) {
    const contracts::CompanionSessionLockEdge edge{.edge = "unlocked", .observedUtc = kHandlerNow - seconds(2)};
    EXPECT_EQ(handle({.command = "session_lock_edge", .sessionLockEdge = edge}, std::nullopt).error,
              "session_lock_edge needs an identified caller");
    EXPECT_EQ(handle({.command = "session_lock_edge"}).error, "session_lock_edge carries no session_lock_edge payload");
    EXPECT_THAT(queriedSubjects(), SizeIs(0));

    answerTargets(Json::array({target("screen_time", "screen:device")}));
    {
        InSequence order;
        EXPECT_CALL(deviceLock, observeReportedLockEdge(Eq("1001"), edge, kHandlerNow)).WillOnce(Return("armed"));
        EXPECT_CALL(orchestrator, observeSessionLockEdge(Eq("1001"), edge));
        EXPECT_CALL(deviceLock, evaluatePoll(Eq("1001"), _, _, kHandlerNow));
    }
    const auto response = handle({.command = "session_lock_edge", .sessionLockEdge = edge});
    EXPECT_EQ(response.error, "");
    EXPECT_THAT(response.statuses, SizeIs(1));
    EXPECT_FALSE(response.controlResult.has_value());
}

TEST_F(RequestHandlerTest, ControlIsHandedOnWithTheSubjectUnchecked) {
    const auto response = handle({.command = "control", .trackingKey = "app:none", .action = "kill"}, std::nullopt);
    ASSERT_TRUE(response.controlResult.has_value());
    EXPECT_EQ(response.controlResult->action, "kill");
    EXPECT_FALSE(response.controlResult->succeeded);
    EXPECT_EQ(queriedSubjects(), (std::vector<std::string>{"", ""}))
        << "the control handler's query, then the poll's, both for the empty subject";
}

// ---- the poll answer ----

TEST_F(RequestHandlerTest, PollMapsEveryTargetAndListsTheAppsOfAnyCase) {
    Json app = target("APP", "app:game", 100, 20, 30, 40);
    app["active_runtime_count"] = 2;
    app["active_runtime_ids"] = Json::array({11, 12});
    app["temporary_unlock_until"] = "2024-05-01T08:00:00+00:00";
    answerTargets(Json::array({target("screen_time", "screen:device", 5), app, target("group", "group:games"),
                               target("app", "app:chat")}));

    const auto response = handle({.command = "poll"});
    ASSERT_EQ(response.error, "");
    EXPECT_EQ(response.generatedAtUtc, kSnapshotTime);
    ASSERT_THAT(response.statuses, SizeIs(4));
    std::vector<std::string> keys;
    for (const auto& status : response.statuses) {
        keys.push_back(status.trackingKey);
        EXPECT_EQ(status.updatedAtUtc, response.generatedAtUtc) << status.trackingKey;
        EXPECT_EQ(status.statusMessage, "") << status.trackingKey;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"screen:device", "app:game", "group:games", "app:chat"}));

    const contracts::CompanionQuotaStatus expected{.trackingKey = "app:game",
                                                   .displayName = "app:game name",
                                                   .state = "active",
                                                   .reasonCode = "allowed_tracking_started",
                                                   .statusMessage = "",
                                                   .remainingSeconds = 1800,
                                                   .usedSeconds = 120,
                                                   .dailyLimitSeconds = 3600,
                                                   .updatedAtUtc = kSnapshotTime,
                                                   .temporaryUnlockUntil = sys_days(2024y / May / 1) + hours(8)};
    EXPECT_EQ(json(response.statuses[1]), json(expected));

    ASSERT_THAT(response.watchedApps, SizeIs(2));
    const contracts::CompanionWatchedApp game{.trackingKey = "app:game",
                                              .displayName = "app:game name",
                                              .state = "active",
                                              .dailyLimitSeconds = 3600,
                                              .remainingSeconds = 1800,
                                              .activeProcessCount = 2,
                                              .activeProcessIds = {11, 12}};
    EXPECT_EQ(json(response.watchedApps[0]), json(game));
    EXPECT_EQ(response.watchedApps[1].trackingKey, "app:chat");
    EXPECT_TRUE(response.watchedApps[1].activeProcessIds.empty());
    EXPECT_TRUE(response.unknownAppCandidates.empty());
    EXPECT_TRUE(response.webVerdicts.empty());

    const Json query = Json::parse(library.lastRequest("queryStatus"));
    EXPECT_EQ(query["include_runtime_ids"], true);
}

TEST_F(RequestHandlerTest, PollFeedsActivityOnlyWhenReportedWithAThresholdOfAtLeastOneSecond) {
    options.idleThresholdSeconds = 0;
    EXPECT_CALL(orchestrator, ingestCompanionActivity).Times(0);
    handle({.command = "poll"});
    handle({.command = "poll", .foregroundProcessId = 5}, std::nullopt);
    ::testing::Mock::VerifyAndClearExpectations(&orchestrator);

    InSequence order;
    EXPECT_CALL(orchestrator, ingestCompanionActivity(Optional(std::string("1001")), Eq(std::nullopt),
                                                      Optional(12.5), 1.0, kHandlerNow));
    EXPECT_CALL(orchestrator, ingestCompanionActivity(Optional(std::string("1001")), Optional(std::int64_t{77}),
                                                      Eq(std::nullopt), 1.0, kHandlerNow));
    handle({.command = "poll", .idleSeconds = 12.5});
    handle({.command = "poll", .foregroundProcessId = 77});

    options.idleThresholdSeconds = 300;
    EXPECT_CALL(orchestrator, ingestCompanionActivity(_, _, _, 300.0, _));
    handle({.command = "poll", .idleSeconds = 1.0});
}

TEST_F(RequestHandlerTest, PollRunsItsStepsInOrderAndCarriesTheLockCommand) {
    options.enableDemoStatusFile = true;
    const CompanionDeviceLockCommand lock{.commandId = "lock-1", .trackingKey = "screen:device", .shouldLockNow = true};
    {
        InSequence order;
        EXPECT_CALL(orchestrator, ingestCompanionActivity);
        EXPECT_CALL(orchestrator, observeChildStatusForVantorEvents(Eq("1001"), _, kHandlerNow))
            .WillOnce([](std::string_view, const PolicyCoreStatusSnapshot& status, Timestamp) {
                EXPECT_EQ(status.generatedAtUtc, kSnapshotTime);
            });
        EXPECT_CALL(orchestrator, isSessionOnConsoleUnlocked(Eq("1001"))).WillOnce(Return(true));
        EXPECT_CALL(deviceLock, evaluatePoll(Eq("1001"), true, _, kHandlerNow)).WillOnce(Return(lock));
        EXPECT_CALL(orchestrator, emitDemoStatus(kHandlerNow));
    }
    notifications->enqueue({.userSid = "1001", .kind = "warning"});
    notifications->enqueue({.userSid = "1002", .kind = "blocked"});
    paths.recordBlockedPath("1001", "app:x", "X", "/tmp/x", kHandlerNow);
    guidance.deliver({.messageId = "m1", .userSid = "1001", .title = "Hi"});

    const auto response = handle({.command = "poll", .idleSeconds = 3});
    ::testing::Mock::VerifyAndClearExpectations(&orchestrator);
    ::testing::Mock::VerifyAndClearExpectations(&deviceLock);
    EXPECT_EQ(json(response.deviceLockCommand), json(lock));
    ASSERT_THAT(response.notifications, SizeIs(1));
    EXPECT_EQ(response.notifications[0].kind, "warning");
    ASSERT_THAT(response.pathPermissionRequests, SizeIs(1));
    EXPECT_EQ(response.pathPermissionRequests[0].executablePath, "/tmp/x");
    ASSERT_THAT(response.guidanceMessages, SizeIs(1));
    EXPECT_EQ(response.guidanceMessages[0].messageId, "m1");

    EXPECT_TRUE(handle({.command = "poll"}).notifications.empty()) << "the queue was handed over";
    EXPECT_THAT(handle({.command = "poll"}).guidanceMessages, SizeIs(1)) << "guidance is only read";
    EXPECT_THAT(notifications->dequeueAll("1002"), SizeIs(1)) << "another child's queue is untouched";
}

TEST_F(RequestHandlerTest, PollWithoutACallerStillAnswersTheEmptySubjectsStatus) {
    options.enableDemoStatusFile = true;
    answerTargets(Json::array({target("screen_time", "screen:device")}));
    EXPECT_CALL(orchestrator, ingestCompanionActivity).Times(0);
    EXPECT_CALL(orchestrator, observeChildStatusForVantorEvents).Times(0);
    EXPECT_CALL(deviceLock, evaluatePoll(Eq(""), _, _, kHandlerNow));
    EXPECT_CALL(orchestrator, emitDemoStatus(kHandlerNow));
    const auto response = handle({.command = "poll", .foregroundProcessId = 9, .idleSeconds = 4}, std::nullopt);
    EXPECT_EQ(response.error, "");
    EXPECT_THAT(response.statuses, SizeIs(1));
    EXPECT_EQ(queriedSubjects(), (std::vector<std::string>{""}));
}

TEST_F(RequestHandlerTest, AFailedStatusQueryAnswersItsErrorAndKeepsTheNoticesForTheNextPoll) {
    notifications->enqueue({.userSid = "1001", .kind = "warning"});
    library.answer("queryStatus", 5,
                   R"({"schema_version":1,"type":"error","error_code":"internal_error","message":"engine down",)"
                   R"("retryable":true})");
    EXPECT_CALL(deviceLock, evaluatePoll).Times(0);
    EXPECT_CALL(orchestrator, observeChildStatusForVantorEvents).Times(0);
    EXPECT_CALL(orchestrator, emitDemoStatus).Times(0);
    options.enableDemoStatusFile = true;

    clock.set(kHandlerNow + seconds(1));
    const auto failed = handle({.command = "control", .trackingKey = "app:none", .action = "kill"});
    EXPECT_EQ(failed.error, "[internal_error] engine down rc=5 retryable");
    EXPECT_FALSE(failed.controlResult.has_value()) << "the control result is dropped";
    EXPECT_FALSE(failed.deviceLockCommand.has_value());
    EXPECT_TRUE(failed.notifications.empty());
    EXPECT_TRUE(failed.statuses.empty());
    EXPECT_EQ(failed.generatedAtUtc, kHandlerNow + seconds(1));
    EXPECT_EQ(failed.serviceStatus, "Running");
    EXPECT_THAT(log.messages("ipc-handler"),
                ElementsAre("companion response failed: [internal_error] engine down rc=5 retryable"));

    ::testing::Mock::VerifyAndClearExpectations(&deviceLock);
    ::testing::Mock::VerifyAndClearExpectations(&orchestrator);
    answerTargets(Json::array());
    const auto next = handle({.command = "poll"});
    EXPECT_EQ(next.error, "");
    ASSERT_THAT(next.notifications, SizeIs(1));
    EXPECT_EQ(next.notifications[0].kind, "warning");
}

TEST_F(RequestHandlerTest, PollsShareTheChildsEngineStatusUntilTheEngineChangesButNeverItsNotices) {
    DefaultCompanionRequestHandler handler(dependencies());
    const CompanionCaller child{.uid = 1001, .pid = 77};
    answerTargets(Json::array({target("app", "app:game")}));
    EXPECT_CALL(deviceLock, evaluatePoll).Times(3);

    const auto first = handler.handle({.command = "poll"}, child);
    ASSERT_THAT(first.watchedApps, SizeIs(1));

    // Nothing told the engine anything: the status stands, while a notice queued meanwhile is
    // handed over at once and the lock is decided anew.
    answerTargets(Json::array());
    notifications->enqueue({.userSid = "1001", .kind = "warning"});
    clock.set(kHandlerNow + milliseconds(500));
    const auto second = handler.handle({.command = "poll"}, child);
    EXPECT_THAT(second.watchedApps, SizeIs(1));
    ASSERT_THAT(second.notifications, SizeIs(1));
    EXPECT_EQ(queriedSubjects(), (std::vector<std::string>{"1001"}));

    // A tick changes the engine: the next poll asks it again.
    ASSERT_TRUE(host.tick("usage_flush", kHandlerNow).has_value());
    const auto third = handler.handle({.command = "poll"}, child);
    EXPECT_THAT(third.watchedApps, SizeIs(0));
    EXPECT_EQ(queriedSubjects(), (std::vector<std::string>{"1001", "1001"}));
}

// ---- debug commands ----

TEST(CompanionDebugFormat, DurationsBelowAMinuteInSecondsElseMinutesAndTwoDigitSeconds) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {90, "1m 30s"}, {300, "5m 00s"}, {125, "2m 05s"}, {60, "1m 00s"}, {59, "59s"},
        {45, "45s"},    {5, "5s"},       {0, "0s"},       {-5, "0s"},     {3600 * 25, "1500m 00s"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(DefaultCompanionRequestHandler::formatDuration(seconds), text) << seconds;
    }
}

TEST(CompanionDebugFormat, DeviceLockDebugResultsByActionAndCommand) {
    const CompanionDeviceLockCommand command{.remainingSeconds = 90, .unlockCount = 2};
    struct Case {
        const char* action;
        bool withCommand;
        const char* normalized;
        bool succeeded;
        const char* message;
    };
    const Case cases[] = {
        {" Debug_WARNING\n", true, "debug_warning", true, "Warning queued for 1m 30s."},
        {"debug_lock_now", true, "debug_lock_now", true,
         "Lock queued. The EM will lock the session on its next poll; the post-login grace warning follows after "
         "sign-in."},
        {"debug_unlock_next", true, "debug_unlock_next", true, "Post-login warning #2 queued for 1m 30s."},
        {"debug_reset", false, "debug_reset", true, "Device lock demo state reset."},
        {"debug_reset", true, "debug_reset", true, "Device lock demo state reset."},
        {"debug_warning", false, "debug_warning", true, "Unsupported device lock debug action."},
        {"debug_explode", true, "debug_explode", false, "Unsupported device lock debug action."},
    };
    for (const auto& c : cases) {
        const auto result = DefaultCompanionRequestHandler::buildDeviceLockDebugResult(
            {.command = "device_lock_debug", .action = c.action},
            c.withCommand ? std::optional(command) : std::nullopt);
        const CompanionControlResult expected{.trackingKey = "screen:device",
                                              .displayName = "Device lock demo",
                                              .action = c.normalized,
                                              .succeeded = c.succeeded,
                                              .message = c.message};
        EXPECT_EQ(json(result), json(expected)) << c.action;
    }
}

TEST_F(RequestHandlerTest, DeviceLockDebugAnswersThePollWithTheStagedCommandAndNoEvaluation) {
    const CompanionDeviceLockCommand staged{.commandId = "debug-1", .remainingSeconds = 5};
    EXPECT_CALL(deviceLock, evaluatePoll).Times(0);
    EXPECT_CALL(orchestrator, isSessionOnConsoleUnlocked).Times(0);
    EXPECT_CALL(deviceLock, executeDebugCommand(Eq("0"), Eq("debug_warning"), Optional(std::int64_t{5}),
                                                Eq(std::nullopt), kHandlerNow))
        .WillOnce(Return(staged));
    const auto warned =
        handle({.command = "device_lock_debug", .action = "debug_warning", .remainingSeconds = 5}, 0);
    EXPECT_EQ(json(warned.deviceLockCommand), json(staged));
    ASSERT_TRUE(warned.controlResult.has_value());
    EXPECT_EQ(warned.controlResult->message, "Warning queued for 5s.");
    EXPECT_EQ(warned.generatedAtUtc, kSnapshotTime);

    EXPECT_CALL(deviceLock, executeDebugCommand(Eq("0"), Eq("debug_reset"), _, _, _)).WillOnce(Return(std::nullopt));
    const auto reset = handle({.command = "device_lock_debug", .action = "debug_reset"}, 0);
    EXPECT_FALSE(reset.deviceLockCommand.has_value()) << "the override is used even when absent";
    EXPECT_EQ(reset.controlResult->message, "Device lock demo state reset.");
}

TEST_F(RequestHandlerTest, NotificationDebugQueuesDemonstrationNoticesAndWakesTheAgents) {
    const auto warning = handle({.command = "notification_debug", .trackingKey = "app:demo", .action = "Warning"}, 0);
    const CompanionControlResult expected{.trackingKey = "app:demo",
                                          .displayName = "Demo App",
                                          .action = "notification_warning",
                                          .succeeded = true,
                                          .message = "Queued warning popup for Demo App (5m 00s remaining)."};
    EXPECT_EQ(json(warning.controlResult), json(expected));
    EXPECT_EQ(warning.error, "");
    EXPECT_EQ(warning.generatedAtUtc, kHandlerNow);
    EXPECT_TRUE(warning.notifications.empty()) << "the notice waits for the next poll";
    auto queued = notifications->dequeueAll("0");
    ASSERT_THAT(queued, SizeIs(1));
    EXPECT_EQ(queued[0].kind, "warning");
    EXPECT_EQ(queued[0].appName, "Demo App");
    EXPECT_EQ(queued[0].remainingSeconds, std::optional<std::int64_t>(300));
    EXPECT_EQ(wake.posts, 1);

    const auto path = handle({.command = "notification_debug", .action = "path_blocked", .appName = ""}, 0);
    EXPECT_EQ(path.controlResult->message, "Queued path-blocked popup for Demo App at /Applications/Demo App.app.");
    queued = notifications->dequeueAll("0");
    ASSERT_THAT(queued, SizeIs(1));
    EXPECT_EQ(queued[0].kind, "path_blocked");
    EXPECT_EQ(queued[0].executablePath, "/Applications/Demo App.app");
    EXPECT_EQ(queued[0].remainingSeconds, std::nullopt);
    EXPECT_EQ(wake.posts, 2);

    const auto blocked = handle({.command = "notification_debug", .action = "blocked", .appName = "Game"}, 0);
    EXPECT_EQ(blocked.controlResult->message, "Queued blocked popup for Game.");
    EXPECT_THAT(notifications->dequeueAll("0"), SizeIs(1));

    const auto shortWarning =
        handle({.command = "notification_debug", .action = "warning", .remainingSeconds = -20}, 0);
    EXPECT_EQ(shortWarning.controlResult->message, "Queued warning popup for Demo App (0s remaining).");
    EXPECT_EQ(notifications->dequeueAll("0").at(0).remainingSeconds, std::optional<std::int64_t>(0));

    const auto unknown = handle({.command = "notification_debug", .action = " Confetti "}, 0);
    EXPECT_EQ(unknown.controlResult->action, "notification_confetti");
    EXPECT_FALSE(unknown.controlResult->succeeded);
    EXPECT_EQ(unknown.controlResult->message,
              "Unsupported notification debug action 'confetti'. Use warning, blocked, or path_blocked.");
    EXPECT_EQ(unknown.error, "");
    EXPECT_TRUE(notifications->dequeueAll("0").empty());
    EXPECT_EQ(wake.posts, 4);
    EXPECT_EQ(log.messages("ipc-handler").back(), "notification_debug confetti for 0: rejected");
}

// Debug commands stage state that stands in for a child's real lock: only root may send them
// unless the setting opens them to every caller.
TEST_F(RequestHandlerTest, DebugCommandsFromOtherCallersNeedTheSetting) {
    EXPECT_CALL(deviceLock, executeDebugCommand).Times(0);
    for (const std::optional<std::uint32_t> uid : {std::optional<std::uint32_t>(1001), std::optional<std::uint32_t>()}) {
        const auto lock = handle({.command = "Device_Lock_Debug", .action = "debug_warning"}, uid);
        EXPECT_EQ(lock.error, "device_lock_debug is not allowed for this caller");
        EXPECT_FALSE(lock.controlResult.has_value());
        EXPECT_FALSE(lock.deviceLockCommand.has_value());
        const auto notice = handle({.command = "notification_debug", .action = "warning"}, uid);
        EXPECT_EQ(notice.error, "notification_debug is not allowed for this caller");
    }
    EXPECT_TRUE(notifications->dequeueAll("1001").empty());
    EXPECT_TRUE(notifications->dequeueAll("4242").empty());
    EXPECT_EQ(wake.posts, 0);
    EXPECT_THAT(queriedSubjects(), SizeIs(0));
    ::testing::Mock::VerifyAndClearExpectations(&deviceLock);

    options.enableCompanionDebugCommands = true;
    EXPECT_CALL(deviceLock, executeDebugCommand(Eq("1001"), _, _, _, _)).WillOnce(Return(std::nullopt));
    EXPECT_EQ(handle({.command = "device_lock_debug", .action = "debug_reset"}, 1001).error, "");
    EXPECT_CALL(deviceLock, executeDebugCommand(Eq("4242"), _, _, _, _)).WillOnce(Return(std::nullopt));
    EXPECT_EQ(handle({.command = "device_lock_debug", .action = "debug_reset"}, std::nullopt).error, "")
        << "without a caller: the daemon's own uid";
    EXPECT_TRUE(handle({.command = "notification_debug", .action = "blocked"}, std::nullopt).controlResult->succeeded);
    EXPECT_THAT(notifications->dequeueAll("4242"), SizeIs(1));
}

}  // namespace
}  // namespace norvale::daemon
