// The daemon's traffic with the service after the pairing, end to end, in one run of the real
// daemon paired with the fake service in this process: a real child account whose cached policy
// binds it to the service's child, switches its web monitoring off and allows one domain.
//  - the parent's timeline: the recorded events go up with the service's keys, and a batch the
//    service failed with a 500 goes up again with the same ids and sequence numbers;
//  - web visits, reported through the real native host run as the child, reach the service for the
//    allowed domain only; the others are named in the diagnostic log as withheld;
//  - the child's request for more time reaches the service with the binding's child id, and the
//    parent's approval reaches the child once: it comes in a policy answer whose revision did not
//    move (the daemon asks for the policy while the child waits), is not shown again by the later
//    answers that still carry it, with a new revision or not, and an answer the child's device had
//    already seen is not shown at all;
//  - a parent's block lands in the cached policy and is acknowledged; a wipe is acknowledged, the
//    daemon ends with status 0 before it looks at the next command, and its next start completes it.
//
// The companion socket tells callers apart by their uid, so every exchange of the child runs in a
// process of its own as the child: this test program, started again with the arguments below, which
// makes one exchange (or becomes the native host) and exits before any test runs.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_endpoints.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_web_filter.hpp"
#include "support/cloud_road.hpp"
#include "support/diagnostic_log.hpp"
#include "support/eventually.hpp"
#include "support/started_programs.hpp"
#include "time_request_endpoints.hpp"
#include "web_observation_endpoints.hpp"

namespace norvale::e2e::cloud_commands_cases {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Child modes of this program:
//   --cloud-commands-exchange <socket> <request line> <answer file>
//   --cloud-commands-native-host <native host> <socket> <frames file> <replies file>
constexpr std::string_view exchangeSwitch = "--cloud-commands-exchange";
constexpr std::string_view nativeHostSwitch = "--cloud-commands-native-host";

// A request for more time waits for the usage upload and the service: the relay gives it 50 s.
constexpr double exchangeSeconds = 90;

int runExchange(const std::vector<std::string>& arguments) {
    if (arguments.size() != 5) return 2;
    const contracts::CompanionSocketTransport transport{arguments[2], exchangeSeconds};
    const auto answer = transport.exchange(arguments[3]);
    if (!answer) return 3;
    std::ofstream(arguments[4], std::ios::trunc) << *answer;
    return 0;
}

// The native host as a browser starts it: the frames on its standard input, its replies on its
// standard output, the extension's origin as its argument, the daemon's socket in its environment.
int runNativeHost(const std::vector<std::string>& arguments) {
    if (arguments.size() != 6) return 2;
    const int frames = ::open(arguments[4].c_str(), O_RDONLY | O_CLOEXEC);
    const int replies = ::open(arguments[5].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (frames < 0 || replies < 0 || ::dup2(frames, STDIN_FILENO) < 0 || ::dup2(replies, STDOUT_FILENO) < 0) return 3;
    std::string socket = "NORVALE_VANTOR_SOCKET=" + arguments[3];
    std::string program = arguments[2];
    std::string origin = "chrome-extension://e2e/";
    char* argv[] = {program.data(), origin.data(), nullptr};
    char* envp[] = {socket.data(), nullptr};
    ::execve(program.c_str(), argv, envp);
    return 4;
}

// Runs before the tests: in a child mode the program never reaches them.
const bool childModeChecked = [] {
    const std::vector<std::string> arguments = ownCommandLine();
    if (arguments.size() > 1 && arguments[1] == exchangeSwitch) ::_exit(runExchange(arguments));
    if (arguments.size() > 1 && arguments[1] == nativeHostSwitch) ::_exit(runNativeHost(arguments));
    return true;
}();

// The child's side of the companion socket: each call a process of its own as the child.
class ChildSide {
public:
    ChildSide(const ChildAccount& account, fs::path socket, fs::path nativeHost)
        : account_(account), socket_(std::move(socket)), nativeHost_(std::move(nativeHost)) {
        openForPassage(files_.path());
    }

    // One exchange: the daemon's answer, or what went wrong.
    std::expected<Json, std::string> exchange(const Json& request) {
        const fs::path answer = childFile("answer", "");
        const auto ended = run({std::string(exchangeSwitch), socket_.string(), request.dump(), answer.string()});
        if (!ended) return std::unexpected(ended.error());
        const Json parsed = Json::parse(platform::testing::TemporaryFolder::read(answer), nullptr, false);
        if (parsed.is_discarded()) return std::unexpected(std::string("the answer is no JSON"));
        return parsed;
    }

    // Feeds `frames` (the extension's messages) to the native host; the frames it wrote back.
    std::expected<std::vector<Json>, std::string> throughNativeHost(const std::vector<Json>& frames) {
        std::string framed;
        for (const Json& frame : frames) {
            const std::string text = frame.dump();
            const auto length = static_cast<std::uint32_t>(text.size());
            char prefix[sizeof length];
            std::memcpy(prefix, &length, sizeof length);  // native byte order, as browsers write it
            framed.append(prefix, sizeof prefix).append(text);
        }
        const fs::path input = childFile("frames", framed);
        const fs::path output = childFile("replies", "");
        const auto ended =
            run({std::string(nativeHostSwitch), nativeHost_.string(), socket_.string(), input.string(), output.string()});
        if (!ended) return std::unexpected(ended.error());
        const std::string written = platform::testing::TemporaryFolder::read(output);
        std::vector<Json> replies;
        for (std::size_t at = 0; at + sizeof(std::uint32_t) <= written.size();) {
            std::uint32_t length = 0;
            std::memcpy(&length, written.data() + at, sizeof length);
            at += sizeof length;
            replies.push_back(Json::parse(written.substr(at, length), nullptr, false));
            at += length;
        }
        return replies;
    }

private:
    fs::path childFile(const std::string& kind, std::string_view contents) {
        const std::string name = kind + "-" + std::to_string(++count_);
        const fs::path file = files_.write(name, contents);
        (void)::chown(file.c_str(), account_.uid(), account_.gid());
        return file;
    }

    std::expected<void, std::string> run(const std::vector<std::string>& arguments) {
        const auto pid = started_.start(account_.uid(), account_.gid(), fs::read_symlink("/proc/self/exe"), arguments);
        if (!pid) return std::unexpected(std::string("the child's process could not be started"));
        const auto end = started_.awaitEnd(*pid, 120s);
        if (!end || end->exitStatus != 0) {
            return std::unexpected("the child's process failed with status " +
                                   (end && end->exitStatus ? std::to_string(*end->exitStatus) : std::string("none")));
        }
        return {};
    }

    const ChildAccount& account_;
    fs::path socket_;
    fs::path nativeHost_;
    platform::testing::TemporaryFolder files_;
    StartedPrograms started_;
    int count_ = 0;
};

constexpr const char* childId = "child-e2e-7";
// The "policy_updated_at" of the first policy: what the cached bundle says until the second one.
constexpr const char* firstUpdatedAt = "2026-12-01T08:00:00Z";

// The child's policy in the service's dialect: bound to `childId`, web monitoring off with one
// allowed domain (and its subdomains), one app blocked now and one app a parent may block.
Json childPolicy(const std::string& subject) {
    return {{"child_bindings", Json::array({{{"user_sid", subject}, {"child_id", childId}}})},
            {"child_policies",
             Json::array({{{"user_sid", subject},
                           {"web_monitoring", "off"},
                           {"policies",
                            Json::array({{{"app", "e2e-blocked"}, {"app_key", "app:e2e-blocked"}, {"blocked_now", true}},
                                         {{"app", "e2e-game"}, {"app_key", "app:e2e-game"}},
                                         {{"app", "allowed.example"},
                                          {"app_key", "web:domain:allowed.example"},
                                          {"matchers", Json::array({{{"type", "domain_suffix"},
                                                                     {"value", "allowed.example"}}})}}})}}})}};
}

std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

// The approval notices among the poll answer's notifications, by message.
std::vector<std::string> approvals(const Json& answer) {
    std::vector<std::string> messages;
    for (const Json& notice : answer.value("notifications", Json::array())) {
        if (notice.value("kind", "") == "time_request_approved") messages.push_back(notice.value("message", ""));
    }
    return messages;
}

TEST(CloudCommandsTest, EventsVisitsTimeRequestsAndParentCommandsTravelBetweenTheDaemonAndTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon watching it";
    ASSERT_TRUE(childModeChecked);

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const std::string subject = std::to_string((*account)->uid());

    // The child runs this program from the build tree and the native host from a copy in a folder
    // it may pass through (the build tree may lie where only root passes); the execution guard must
    // let it use both.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const platform::testing::TemporaryFolder hostFolder;
    openForPassage(hostFolder.path());
    const fs::path nativeHost = hostFolder / "norvale-vantor-mac-nmh";
    installForEveryone(NORVALE_VANTOR_NMH_PATH, nativeHost);
    const Json monitoring = {
        {"childExecutionAllowedPathPrefixes",
         Json::array({self.parent_path().string() + "/", hostFolder.path().string() + "/"})},
        {"usageFlushIntervalSeconds", 1}};
    const Json remoteSync = {{"commandPollIntervalSeconds", 1},
                             {"usageUploadIntervalSeconds", 2},
                             {"observationUploadIntervalSeconds", 1}};
    auto paired = CloudRoad::pair({.program = NORVALE_VANTOR_MR_PATH,
                                   .remoteSync = remoteSync,
                                   .monitoring = monitoring,
                                   .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(paired) << paired.error();
    CloudRoad& road = **paired;
    fake_cloud::CommandEndpoints& commands = road.commands;
    fake_cloud::TimeRequestEndpoints& timeRequests = road.timeRequests;
    fake_cloud::WebObservationEndpoints& webObservations = road.webObservations;
    // The sync check says commands wait only once the test has queued all of a poll's commands. The
    // edit holds copies: the service may still answer while this test's locals go.
    const auto commandsReleased = std::make_shared<std::atomic<bool>>(false);
    road.policy.editSyncCheckAnswer([commands, commandsReleased](Json& answer) {
        if (*commandsReleased && commands.pending()) answer["commands_pending"] = true;
    });
    road.policy.setPolicy({.revision = 1, .bundle = childPolicy(subject), .updatedAt = firstUpdatedAt});
    // The first batch of events fails; the next pass must send it again.
    road.events.answerNext(fake_cloud::Behaviour::json(500, R"({"error":"internal"})"));

    ASSERT_TRUE(road.startDaemon()) << road.daemon->console();
    DaemonUnderTest& vantor = *road.daemon;
    const DiagnosticLog log = vantor.diagnosticLog();
    const auto with = DiagnosticLog::with;
    ASSERT_TRUE(log.awaitPayload("remote_policy_refresh", with({{"status", "updated"}, {"policy_revision", 1}}), 60s))
        << vantor.console();
    const fs::path folder = vantor.dataRoot().parent_path();
    openForPassage(folder);
    openForPassage(folder / "run");
    ASSERT_TRUE(eventually([&] { return fs::exists(vantor.socketPath()); }, 60s)) << vantor.console();
    // Declared after the account: the child's processes have ended before the account goes.
    ChildSide child(**account, vantor.socketPath(), nativeHost);

    {
        SCOPED_TRACE("web visits");
        const auto replies = child.throughNativeHost({
            {{"type", "hello"}, {"browser", "chrome"}},
            {{"type", "web_visit"}, {"host", "www.allowed.example"}, {"registrable_domain", "allowed.example"}},
            {{"type", "web_visit"}, {"host", "Allowed.Example"}, {"registrable_domain", "allowed.example"}},
            {{"type", "web_visit"}, {"host", "notallowed.example"}, {"registrable_domain", "notallowed.example"}},
            {{"type", "web_visit"}, {"host", "other.test"}, {"registrable_domain", "other.test"}},
        });
        ASSERT_TRUE(replies) << replies.error() << "\n" << vantor.console();
        // One verdict per visit: the daemon took every one of them.
        EXPECT_EQ(replies->size(), 4u) << Json(*replies).dump();
        const std::set<std::string> allowed = {"allowed.example", "www.allowed.example"};
        ASSERT_TRUE(eventually(
            [&] {
                const auto hosts = webObservations.hostsOf(subject);
                return std::set<std::string>(hosts.begin(), hosts.end()) == allowed;
            },
            30s))
            << "uploads: " << Json(webObservations.hostsOf(subject)).dump() << "\n" << vantor.console();
        // A pass that ran between two visits lists fewer; the one after the last visit lists both.
        const auto withheld = log.awaitPayload("web_report_withheld",
                                               with({{"subject_platform_id", subject},
                                                     {"channel", "web_observations"},
                                                     {"hosts", Json::array({"notallowed.example", "other.test"})},
                                                     {"reason", "web_monitoring_off"}}),
                                               10s);
        ASSERT_TRUE(withheld) << log.file();
        EXPECT_FALSE(withheld->contains("report_id")) << withheld->dump();
        for (const auto& upload : webObservations.uploads()) {
            EXPECT_EQ(upload.deviceId, road.deviceId);
            EXPECT_EQ(upload.body.value("child_platform_id", ""), subject);
        }
    }

    {
        SCOPED_TRACE("the parent's timeline");
        ASSERT_TRUE(eventually([&] { return road.events.batches().size() >= 2; }, 30s))
            << "batches: " << road.events.batches().size() << "\n" << vantor.console();
        const auto batches = road.events.batches();
        EXPECT_EQ(batches[0].status, 500);
        EXPECT_EQ(batches[1].status, 200);
        const std::set<std::string> batchKeys = {"schema_version", "dropped_count", "events"};
        const std::set<std::string> requiredKeys = {"event_id", "kind", "occurred_at", "device_sequence",
                                                    "platform_account_id", "details"};
        bool someWithoutCause = false;
        for (const auto& batch : {batches[0], batches[1]}) {
            ASSERT_EQ(keysOf(batch.body), batchKeys) << batch.body.dump();
            ASSERT_FALSE(batch.body["events"].empty());
            for (const Json& event : batch.body["events"]) {
                std::set<std::string> keys = keysOf(event);
                keys.erase("cause_event_id");
                EXPECT_EQ(keys, requiredKeys) << event.dump();
                if (event.contains("cause_event_id")) {
                    EXPECT_TRUE(event["cause_event_id"].is_string() && !event["cause_event_id"].get<std::string>().empty())
                        << event.dump();
                } else {
                    someWithoutCause = true;
                }
            }
        }
        EXPECT_TRUE(someWithoutCause) << batches[0].body.dump();
        // The failed batch leads the next one, event for event.
        const Json& failed = batches[0].body["events"];
        const Json& again = batches[1].body["events"];
        ASSERT_GE(again.size(), failed.size()) << again.dump();
        for (std::size_t i = 0; i < failed.size(); ++i) {
            EXPECT_EQ(again[i]["event_id"], failed[i]["event_id"]) << i;
            EXPECT_EQ(again[i]["device_sequence"], failed[i]["device_sequence"]) << i;
        }
        EXPECT_EQ(failed[0]["platform_account_id"], subject) << failed.dump();
        // What went up is what the daemon recorded.
        for (const Json& event : failed) {
            EXPECT_TRUE(log.awaitPayload("vantor_event_recorded",
                                         with({{"event_id", event["event_id"]},
                                               {"kind", event["kind"]},
                                               {"device_sequence", event["device_sequence"]}}),
                                         1s))
                << event.dump();
        }
    }

    {
        SCOPED_TRACE("a request for more time");
        const auto asked = child.exchange({{"command", "request_more_time"},
                                           {"tracking_key", "screen:device"},
                                           {"requested_minutes", 15},
                                           {"client_request_id", "e2e-ask-1"}});
        ASSERT_TRUE(asked) << asked.error() << "\n" << vantor.console();
        EXPECT_EQ(asked->value("error", "?"), "") << asked->dump();
        const Json result = asked->value("control_result", Json::object());
        EXPECT_EQ(result.value("outcome", ""), "created") << asked->dump();
        EXPECT_EQ(result.value("request_id", ""), "request-1") << asked->dump();
        const auto filed = timeRequests.requests();
        ASSERT_EQ(filed.size(), 1u) << asked->dump() << "\n" << vantor.console();
        EXPECT_EQ(filed[0].deviceId, road.deviceId);
        EXPECT_EQ(filed[0].body, Json({{"child_id", childId},
                                       {"request_kind", "more_time"},
                                       {"target_kind", "device"},
                                       {"tracking_key", "screen:device"},
                                       {"requested_minutes", 15}}));
        ASSERT_TRUE(filed[0].filedAs);

        // The parent approves it without changing the policy; an approval from before the cached
        // policy comes along again.
        const Json decisions = Json::array({{{"request_id", "request-0"},
                                             {"child_id", childId},
                                             {"status", "approved"},
                                             {"decided_at", firstUpdatedAt},
                                             {"requested_minutes", 25},
                                             {"tracking_key", "screen:device"}},
                                            {{"request_id", *filed[0].filedAs},
                                             {"child_id", childId},
                                             {"status", "approved"},
                                             {"decided_at", "2026-12-01T08:40:00.250Z"},
                                             {"requested_minutes", 15},
                                             {"tracking_key", "screen:device"}}});
        road.policy.setPolicy(
            {.revision = 1, .bundle = childPolicy(subject), .updatedAt = firstUpdatedAt, .requestDecisions = decisions});
        ASSERT_TRUE(log.awaitPayload("screen_time_request_decided",
                                     with({{"request_id", *filed[0].filedAs}, {"outcome", "delivered"}}), 60s))
            << vantor.console();
        const auto first = child.exchange({{"command", "poll"}});
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(approvals(*first), std::vector<std::string>{"Your parent added 15 minutes."}) << first->dump();
        // The answer window closed with the answer; an unchanged answer still carrying the decision
        // shows nothing, and neither does the next revision that carries it.
        ASSERT_TRUE(log.awaitPayload("answer_window_closed", with({{"reason", "answered"}}), 10s)) << log.file();
        road.policy.setPolicy({.revision = 2,
                               .bundle = childPolicy(subject),
                               .updatedAt = "2026-12-01T09:00:00Z",
                               .requestDecisions = decisions});
        ASSERT_TRUE(log.awaitPayload("remote_policy_refresh", with({{"status", "updated"}, {"policy_revision", 2}}), 60s))
            << vantor.console();
        const auto second = child.exchange({{"command", "poll"}});
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(approvals(*second), std::vector<std::string>{}) << second->dump();
        EXPECT_EQ(log.payloads("screen_time_request_decided").size(), 1u) << log.file();
    }

    {
        SCOPED_TRACE("parent commands");
        commands.enqueue({{"command_id", "cmd-block-1"},
                          {"command_type", "block"},
                          {"payload", {{"user_sid", subject}, {"tracking_key", "app:e2e-game"}}}});
        commands.enqueue({{"command_id", "cmd-wipe-1"}, {"command_type", "wipe_local_state"}});
        commands.enqueue({{"command_id", "cmd-after-wipe"}, {"command_type", "refresh_policy"}});
        *commandsReleased = true;

        ASSERT_TRUE(eventually([&] { return vantor.hasEnded(); }, 60s)) << vantor.console();
        EXPECT_EQ(vantor.stop(), 0) << vantor.console();

        const auto acks = commands.acks();
        ASSERT_EQ(acks.size(), 2u) << vantor.console();
        EXPECT_EQ(acks[0].deviceId, road.deviceId);
        EXPECT_EQ(acks[0].commandId, "cmd-block-1");
        EXPECT_EQ(acks[0].body, Json({{"result", "applied"},
                                      {"message", "Remote command was applied to the cached policy bundle."}}));
        EXPECT_EQ(acks[1].commandId, "cmd-wipe-1");
        EXPECT_EQ(acks[1].body, Json({{"result", "applied"}, {"message", "On-device Norvale state is being wiped."}}));
        ASSERT_EQ(commands.queued().size(), 1u);
        EXPECT_EQ(commands.queued()[0]["command_id"], "cmd-after-wipe");

        EXPECT_TRUE(log.awaitPayload("remote_command_apply",
                                     with({{"command_type", "block"}, {"command_id", "cmd-block-1"}, {"result", "applied"}}),
                                     1s))
            << log.file();
        // The wipe removes the cached policy only at the next start: it still holds the block.
        const Json cached =
            Json::parse(platform::testing::TemporaryFolder::read(vantor.dataRoot() / "state/policies.json"), nullptr, false);
        ASSERT_TRUE(cached.is_object());
        const Json overrides = cached["child_policies"][0].value("daily_overrides", Json::array());
        ASSERT_EQ(overrides.size(), 1u) << cached.dump();
        EXPECT_EQ(overrides[0]["tracking_key"], "app:e2e-game");
        EXPECT_EQ(overrides[0]["override_type"], "block");
        EXPECT_EQ(overrides[0]["transaction_id"], "cmd-block-1");

        ASSERT_TRUE(road.startDaemon()) << vantor.console();
        EXPECT_TRUE(log.awaitPayload("local_wipe",
                                     with({{"status", "completed"},
                                           {"trigger", "command"},
                                           {"device_id", road.deviceId},
                                           {"command_id", "cmd-wipe-1"}}),
                                     60s))
            << log.file() << "\n" << vantor.console();
        EXPECT_FALSE(fs::exists(vantor.dataRoot() / "state/policies.json"));
        EXPECT_EQ(vantor.stop(), 0) << vantor.console();
    }
}

}  // namespace norvale::e2e::cloud_commands_cases
