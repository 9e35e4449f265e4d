#include "companion/companion_socket_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "companion/companion_request_reading.hpp"
#include "companion_test_support.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "../support/system_files.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Json;

constexpr const char* agentPath = "/opt/norvale/EM/norvale-vantor-em";

std::string pollLine(std::string_view trackingKey) {
    return R"({"command":"poll","tracking_key":")" + std::string(trackingKey) + "\"}\n";
}

mode_t modeOf(const fs::path& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Records each pause and keeps it short.
class RecordingSleeper final : public platform::Sleeper {
public:
    bool sleepFor(std::chrono::duration<double> duration, std::stop_token stop) override {
        pauses.fetch_add(1);
        lastPause = duration.count();
        return platform::SystemSleeper().sleepFor(1ms, stop);
    }
    std::atomic<int> pauses{0};
    std::atomic<double> lastPause{0};
};

class CompanionServerTest : public ::testing::Test {
protected:
    using Adjust = std::function<void(CompanionSocketServer::Dependencies&)>;

    std::expected<void, CompanionSocketError> start(const Adjust& adjust = {}) {
        make(adjust);
        return server->start();
    }

    void make(const Adjust& adjust = {}) {
        CompanionSocketServer::Dependencies dependencies{.diagnostics = diagnostics,
                                                         .clock = clock,
                                                         .handler = handler,
                                                         .socketPath = path,
                                                         .presence = presence,
                                                         .requestReadDeadline = 10s,
                                                         .responseWriteDeadline = 10s,
                                                         .logSink = &logs,
                                                         .uptime = &uptime,
                                                         // Every refusal told at once, unless a test says otherwise.
                                                         .refusalWindow = 0s};
        if (adjust) adjust(dependencies);
        server = std::make_unique<CompanionSocketServer>(std::move(dependencies));
    }

    std::vector<Json> refusals() const { return testing::payloadsOf(root / "monitor.jsonl", "companion_connection_refused"); }
    std::vector<std::string> ipcLog() const { return logs.messages("ipc"); }
    // The log without the line of the start.
    std::vector<std::string> ipcFailures() const {
        auto lines = ipcLog();
        std::erase_if(lines, [](const std::string& line) { return line.starts_with("Companion socket ready at "); });
        return lines;
    }

    platform::testing::TemporaryFolder root;
    std::string path = (root / "run/vantor.sock").string();
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "monitor.jsonl"}, clock, ::norvale::daemon::testing::systemFiles()};
    platform::CapturingLogSink logs;
    testing::FakeRequestHandler handler;
    std::shared_ptr<testing::FakeProcesses> processes = std::make_shared<testing::FakeProcesses>();
    std::shared_ptr<CompanionPresenceTracker> presence =
        std::make_shared<CompanionPresenceTracker>(diagnostics, agentPath, processes, &logs);
    RecordingSleeper sleeper;
    platform::testing::FakeTime uptime{100};
    std::unique_ptr<CompanionSocketServer> server;
};

TEST_F(CompanionServerTest, EveryKindOfRequestBytesGetsItsAnswer) {
    ASSERT_TRUE(start());
    const auto decoderText = [](std::string_view line) {
        return contracts::CompanionCoding::makeDecoder().decode<contracts::CompanionPipeRequest>(line).error().message;
    };
    // Exactly the cap before the newline: the read that brings the newline takes the buffer past it.
    const std::string head = R"({"command":"poll","tracking_key":")";
    const std::string atCap = head + std::string(companionRequestCapBytes - head.size() - 2, 'k') + "\"}";
    ASSERT_EQ(atCap.size(), companionRequestCapBytes);

    struct Case {
        const char* name;
        std::string bytes;
        bool endInput;
        std::string outcome;
        std::vector<std::string> log;  // ipc lines beyond the start
    };
    const std::vector<Case> cases = {
        {"one request", pollLine("a"), true, "<handled:poll:a>", {}},
        {"bytes after the newline", pollLine("b") + R"({"command":"other"})" + "\nmore", false, "<handled:poll:b>", {}},
        {"no newline before the end", R"({"command":"poll"})", true, R"(bindFailed("missing request terminator"))",
         {R"(Companion connection failed: bindFailed("missing request terminator"))"}},
        {"one byte over the cap without a newline", std::string(companionRequestCapBytes + 1, 'x'), false,
         "payloadTooLarge", {"Companion connection failed: payloadTooLarge"}},
        {"the newline in the read crossing the cap", atCap + "\ntail", false,
         "<handled:poll:" + std::string(companionRequestCapBytes - head.size() - 2, 'k') + ">", {}},
        {"not JSON", "{\"command\":\n", true, decoderText("{\"command\":"),
         {"Companion request failed: " + decoderText("{\"command\":")}},
        {"no command", "{\"tracking_key\":\"c\"}\n", true, decoderText("{\"tracking_key\":\"c\"}"),
         {"Companion request failed: " + decoderText("{\"tracking_key\":\"c\"}")}},
        {"nothing at all", "", true, "<nothing>", {}},
    };
    std::size_t handled = 0;
    for (const auto& c : cases) {
        const auto before = ipcFailures().size();
        EXPECT_EQ(testing::outcomeOf(testing::exchangeRaw(path, c.bytes, c.endInput)), c.outcome) << c.name;
        const auto lines = ipcFailures();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.log)
            << c.name;
        if (c.outcome.starts_with("<handled")) ++handled;
        EXPECT_EQ(handler.calls().size(), handled) << c.name;
    }
    EXPECT_TRUE(refusals().empty());
    EXPECT_EQ(server->connectionsInProgress(), 0);
}

TEST_F(CompanionServerTest, ErrorAnswersAreWholeResponsesOfTheRunningService) {
    clock.set(platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}} + 9h);
    ASSERT_TRUE(start());
    const std::string reply = testing::exchangeRaw(path, "{}");
    EXPECT_EQ(Json::parse(reply),
              (Json{{"service_name", "Norvale.Vantor.MR"}, {"service_status", "Running"},
                    {"generated_at_utc", "2026-03-02T09:00:00.000Z"}, {"statuses", Json::array()},
                    {"notifications", Json::array()}, {"watched_apps", Json::array()},
                    {"path_permission_requests", Json::array()}, {"unknown_app_candidates", Json::array()},
                    {"guidance_messages", Json::array()}, {"web_verdicts", Json::array()},
                    {"error", R"(bindFailed("missing request terminator"))"}}));
}

TEST_F(CompanionServerTest, TheConnectionPastTheLimitIsRefusedAtOnceUnread) {
    ASSERT_TRUE(start([](auto& d) { d.maxConnectionsPerAccount = 32; }));
    std::vector<platform::UniqueFd> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(testing::connectClient(path));
        ASSERT_TRUE(platform::sendAll(held.back(), pollLine("hold"), testing::Clock::now() + 10s));
    }
    ASSERT_TRUE(handler.awaitHolding(32));
    EXPECT_EQ(server->connectionsInProgress(), 32);

    const auto extra = testing::connectClient(path);  // sends nothing: it is never read anyway
    EXPECT_EQ(testing::outcomeOf(testing::readAll(extra)), "serverBusy");
    EXPECT_EQ(server->connectionsInProgress(), 32);
    ASSERT_EQ(refusals().size(), 1u);
    EXPECT_EQ(refusals()[0], (Json{{"reason", "server_busy"}, {"caller_uid", ::geteuid()},
                                   {"caller_pid", ::getpid()}, {"limit", 32}}));
    EXPECT_EQ(ipcFailures(), std::vector<std::string>{"Companion connection refused: serverBusy"});

    handler.release();
    for (const auto& client : held) EXPECT_EQ(testing::outcomeOf(testing::readAll(client)), "<handled:poll:hold>");
}

TEST_F(CompanionServerTest, AnAccountHoldingItsShareIsRefusedAndLeavesSlotsForEveryOther) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ::chmod(root.path().c_str(), 0755);  // let the other user reach the socket
    ASSERT_TRUE(start());
    std::vector<platform::UniqueFd> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(testing::connectClient(path));
        ASSERT_TRUE(platform::sendAll(held.back(), pollLine("hold"), testing::Clock::now() + 10s));
    }
    ASSERT_TRUE(handler.awaitHolding(8));

    EXPECT_EQ(testing::outcomeOf(testing::exchangeRaw(path, pollLine("ninth"))), "serverBusy");
    ASSERT_EQ(refusals().size(), 1u);
    EXPECT_EQ(refusals()[0], (Json{{"reason", "server_busy"}, {"caller_uid", ::geteuid()},
                                   {"caller_pid", ::getpid()}, {"limit", 8}}));
    // Another account is served while the first one holds its share.
    EXPECT_EQ(testing::outcomeOf(testing::exchangeRawAs(65534, path, pollLine("other"))), "<handled:poll:other>");
    EXPECT_EQ(server->connectionsInProgress(), 8);

    handler.release();
    for (const auto& client : held) EXPECT_EQ(testing::outcomeOf(testing::readAll(client)), "<handled:poll:hold>");
}

// A refused connection is answered and closed unread, so whether the client's request goes out
// before the close is a race; the client reads "serverBusy" either way. A request larger than the
// socket can buffer never goes out whole, and one sent after the close never goes out at all.
TEST_F(CompanionServerTest, ARefusedClientReadsServerBusyWhetherOrNotItsRequestWentOut) {
    ASSERT_TRUE(start([](auto& d) { d.maxConcurrentConnections = 1; }));
    const auto busy = testing::connectClient(path);
    ASSERT_TRUE(platform::sendAll(busy, pollLine("hold"), testing::Clock::now() + 10s));
    ASSERT_TRUE(handler.awaitHolding(1));

    // No assertion ends the test early: the held request must be released below.
    {
        const auto late = testing::connectClient(path);
        pollfd closed{late.get(), POLLRDHUP, 0};
        EXPECT_EQ(::poll(&closed, 1, 20000), 1) << "the server closes a refused connection at once";
        EXPECT_FALSE(platform::sendAll(late, pollLine("late"), testing::Clock::now() + 10s));
        EXPECT_EQ(testing::outcomeOf(testing::readAll(late)), "serverBusy");
    }
    const std::string largeKey(4 << 20, 'k');
    for (const std::string& key : {std::string("small"), largeKey}) {
        const auto size = std::to_string(key.size()) + " bytes";
        EXPECT_EQ(testing::outcomeOf(testing::exchangeRaw(path, pollLine(key))), "serverBusy") << size;
        const contracts::CompanionSocketTransport transport{path, 20.0};
        const auto response = transport.send({.command = "poll", .trackingKey = key});
        EXPECT_EQ(response ? response->error : contracts::errorDescription(response.error()), "serverBusy") << size;
    }
    EXPECT_EQ(handler.calls().size(), 1u);

    handler.release();
    EXPECT_EQ(testing::outcomeOf(testing::readAll(busy)), "<handled:poll:hold>");
}

TEST_F(CompanionServerTest, AFloodOfRefusalsLeavesOneRecordAndOneLogLineAMinute) {
    ASSERT_TRUE(start([](auto& d) {
        d.maxConcurrentConnections = 1;
        d.refusalWindow = 60s;
    }));
    const auto busy = testing::connectClient(path);
    ASSERT_TRUE(platform::sendAll(busy, pollLine("hold"), testing::Clock::now() + 10s));
    ASSERT_TRUE(handler.awaitHolding(1));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(testing::outcomeOf(testing::exchangeRaw(path, "")), "serverBusy");
    ASSERT_EQ(refusals().size(), 1u) << "the first at once, the rest held for the minute";
    EXPECT_EQ(ipcFailures(), std::vector<std::string>{"Companion connection refused: serverBusy"});

    handler.release();
    EXPECT_EQ(testing::outcomeOf(testing::readAll(busy)), "<handled:poll:hold>");
    server->stop();  // tells what is held, as the end of the minute would
    const auto records = refusals();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (Json{{"reason", "server_busy"}, {"caller_uid", ::geteuid()},
                                {"caller_pid", ::getpid()}, {"limit", 1}, {"count", 199}}));
    EXPECT_EQ(ipcFailures(), (std::vector<std::string>{
                                 "Companion connection refused: serverBusy",
                                 "Companion connection refused: serverBusy (199 times from uid " +
                                     std::to_string(::geteuid()) + " since last logged)"}));
}

TEST_F(CompanionServerTest, ASilentClientIsRefusedWhenTheReadDeadlinePasses) {
    ASSERT_TRUE(start([](auto& d) { d.requestReadDeadline = 150ms; }));
    const auto silent = testing::connectClient(path);
    EXPECT_EQ(testing::outcomeOf(testing::readAll(silent)), "requestReadTimeout");
    ASSERT_EQ(refusals().size(), 1u);
    EXPECT_EQ(refusals()[0], (Json{{"reason", "request_read_timeout"}, {"caller_uid", ::geteuid()},
                                   {"caller_pid", ::getpid()}, {"deadline_seconds", 0.15}}));
    EXPECT_EQ(ipcFailures(), std::vector<std::string>{"Companion connection refused: requestReadTimeout"});
    EXPECT_EQ(server->connectionsInProgress(), 0);
}

TEST_F(CompanionServerTest, TheCallerIsThePeerAndAnAgentsEmptyConnectionStillCounts) {
    processes->set(::getpid(), agentPath, {static_cast<std::uint32_t>(::geteuid()), 1'772'000'000'000'000});
    ASSERT_TRUE(start());
    EXPECT_EQ(testing::outcomeOf(testing::exchangeRaw(path, "")), "<nothing>");
    EXPECT_EQ(testing::payloadsOf(root / "monitor.jsonl", "vantor_em_connected").size(), 1u);
    EXPECT_TRUE(ipcFailures().empty());

    EXPECT_EQ(testing::outcomeOf(testing::exchangeRaw(path, pollLine("x"))), "<handled:poll:x>");
    ASSERT_EQ(handler.calls().size(), 1u);
    EXPECT_EQ(handler.calls()[0].caller,
              (CompanionCaller{static_cast<std::uint32_t>(::geteuid()), static_cast<std::int32_t>(::getpid())}));
    EXPECT_EQ(testing::jsonLines(root / "monitor.jsonl").size(), 1u);  // the agent's later polls add nothing
}

TEST_F(CompanionServerTest, StartsOnlyInAFolderNobodyElseCanChange) {
    struct Case {
        const char* name;
        std::function<std::string(const fs::path&)> prepare;  // gives the socket path
        std::optional<std::string> error;                     // none: starts
        mode_t folderMode;                                    // the folder's mode afterwards
    };
    const auto folderWithMode = [](mode_t mode) {
        return [mode](const fs::path& base) {
            fs::create_directory(base / "run");
            ::chmod((base / "run").c_str(), mode);
            return (base / "run/vantor.sock").string();
        };
    };
    const std::vector<Case> cases = {
        {"a missing folder is made", [](const fs::path& base) { return (base / "run/vantor.sock").string(); },
         std::nullopt, 0755},
        {"a sticky folder open to all is used untouched", folderWithMode(01777), std::nullopt, 01777},
        {"a private folder is used untouched", folderWithMode(0700), std::nullopt, 0700},
        {"a group-writable folder is refused", folderWithMode(0775), "insecure socket directory ", 0775},
        {"a link is refused",
         [](const fs::path& base) {
             fs::create_directory(base / "real");
             fs::create_directory_symlink(base / "real", base / "run");
             return (base / "run/vantor.sock").string();
         },
         "insecure socket directory ", 0777},
        {"a path of 104 bytes is too long",
         [](const fs::path& base) { return base.string() + "/" + std::string(103 - base.string().size(), 's'); },
         R"(bindFailed("socket path too long"))", 0700},
    };
    for (const auto& c : cases) {
        platform::testing::TemporaryFolder base;
        path = c.prepare(base.path());
        const auto started = start();
        if (!c.error) {
            ASSERT_TRUE(started) << c.name << ": " << started.error().text();
            EXPECT_EQ(modeOf(path), 0666u) << c.name;
            EXPECT_EQ(testing::outcomeOf(testing::exchangeRaw(path, pollLine("m"))), "<handled:poll:m>") << c.name;
        } else {
            ASSERT_FALSE(started) << c.name;
            const std::string expected = c.error->starts_with("insecure")
                                             ? "bindFailed(\"" + *c.error + (base / "run").string() + "\")"
                                             : *c.error;
            EXPECT_EQ(started.error().text(), expected) << c.name;
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.name;
        }
        EXPECT_EQ(modeOf(fs::path(path).parent_path()), c.folderMode) << c.name;
        server.reset();
    }
}

TEST_F(CompanionServerTest, APathOf103BytesStartsOverAStaleSocketWhichIsGoneAfterStop) {
    path = root.path().string() + "/" + std::string(103 - root.path().string().size() - 1, 's');
    ASSERT_EQ(path.size(), 103u);
    {
        // A socket file that an earlier run left behind.
        platform::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(start());
    EXPECT_EQ(testing::outcomeOf(testing::exchangeRaw(path, pollLine("s"))), "<handled:poll:s>");
    EXPECT_EQ(ipcLog(), std::vector<std::string>{"Companion socket ready at " + path});
    server->stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    server->stop();  // a second stop does nothing
}

TEST_F(CompanionServerTest, APeerUnderAnotherUidIsSeenWithThatUidAndPid) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ::chmod(root.path().c_str(), 0755);  // let the other user reach the socket
    ASSERT_TRUE(start());
    constexpr uid_t otherUid = 65534;
    const std::string request = pollLine("other");

    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after fork in a process with threads.
        if (::setgid(otherUid) != 0 || ::setuid(otherUid) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) ::_exit(4);
        ::shutdown(fd, SHUT_WR);
        char reply[4096];
        while (::read(fd, reply, sizeof reply) > 0) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(handler.calls().size(), 1u);
    EXPECT_EQ(handler.calls()[0].caller, (CompanionCaller{otherUid, static_cast<std::int32_t>(child)}));
}

TEST_F(CompanionServerTest, ASlowHandlerHoldsOnlyItsOwnSlot) {
    ASSERT_TRUE(start());
    const auto slow = testing::connectClient(path);
    ASSERT_TRUE(platform::sendAll(slow, pollLine("hold"), testing::Clock::now() + 10s));
    ASSERT_TRUE(handler.awaitHolding(1));

    // More requests than there are slots pass while the slow one waits.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(testing::outcomeOf(testing::exchangeRaw(path, pollLine(std::to_string(i)))),
                  "<handled:poll:" + std::to_string(i) + ">");
    }
    EXPECT_EQ(server->connectionsInProgress(), 1);
    handler.release();
    EXPECT_EQ(testing::outcomeOf(testing::readAll(slow)), "<handled:poll:hold>");
    EXPECT_EQ(server->connectionsInProgress(), 0);
}

// Puts the descriptor limit back as it was when made, however the test ends.
struct DescriptorLimitRestorer {
    rlimit previous{};
    DescriptorLimitRestorer() { ::getrlimit(RLIMIT_NOFILE, &previous); }
    ~DescriptorLimitRestorer() { ::setrlimit(RLIMIT_NOFILE, &previous); }
};

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST_F(CompanionServerTest, AThousandClientsAtOnceEachGetAnAnswerFromBoundedThreads) {
    // The clients live in this process beside the server: both ends of every connection count
    // against its descriptor limit, which a shell's usual 1024 does not cover.
    constexpr rlim_t descriptorsNeeded = 4096;
    const DescriptorLimitRestorer restorer;
    if (restorer.previous.rlim_cur < descriptorsNeeded) {
        if (restorer.previous.rlim_max < descriptorsNeeded) {
            GTEST_SKIP() << "needs room for " << descriptorsNeeded << " descriptors; the hard limit is "
                         << restorer.previous.rlim_max;
        }
        rlimit raised = restorer.previous;
        raised.rlim_cur = descriptorsNeeded;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    constexpr auto readDeadline = 200ms;
    ASSERT_TRUE(start([&](auto& d) { d.requestReadDeadline = readDeadline; }));
    const std::size_t baseline = threadCount();

    std::atomic<bool> storming{true};
    std::atomic<std::size_t> mostThreads{0};
    std::jthread sampler([&] {
        while (storming) {
            mostThreads = std::max(mostThreads.load(), threadCount());
            std::this_thread::sleep_for(1ms);
        }
    });

    // Half send a request and do not read until the end; half stay silent. On a loaded machine a
    // client can be held up between its connection and its send for longer than the read deadline;
    // the server is then right to give up on it, so such a client is told apart.
    constexpr int clientThreads = 8, clientsPerThread = 125;
    struct StormClient {
        platform::UniqueFd socket;
        bool sentLate = false;
    };
    std::vector<std::vector<StormClient>> clients(clientThreads);
    {
        std::vector<std::jthread> connecting;
        for (int t = 0; t < clientThreads; ++t) {
            connecting.emplace_back([&, t] {
                for (int i = 0; i < clientsPerThread; ++i) {
                    StormClient client{testing::connectClient(path, 60s)};
                    if (client.socket && i % 2 == 0) {
                        const auto connected = testing::Clock::now();
                        platform::sendAll(client.socket, pollLine("storm"), connected + 60s);
                        client.sentLate = testing::Clock::now() - connected > readDeadline / 2;
                    }
                    clients[t].push_back(std::move(client));
                }
            });
        }
    }
    std::map<std::string, int> sent, silent;
    for (auto& batch : clients) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            ASSERT_TRUE(batch[i].socket) << "a client could not connect";
            const auto outcome = testing::outcomeOf(testing::readAll(batch[i].socket, 60s));
            if (batch[i].sentLate && outcome == "requestReadTimeout") continue;
            ++(i % 2 == 0 ? sent : silent)[outcome];
        }
    }
    storming = false;
    sampler.join();

    for (const auto& [outcome, count] : sent) {
        EXPECT_TRUE(outcome == "<handled:poll:storm>" || outcome == "serverBusy") << outcome << " x" << count;
    }
    for (const auto& [outcome, count] : silent) {
        EXPECT_TRUE(outcome == "requestReadTimeout" || outcome == "serverBusy") << outcome << " x" << count;
    }
    EXPECT_GT(sent["<handled:poll:storm>"], 0);
    // The server's own threads: a worker per slot, the spare and the writer; the test adds its own.
    EXPECT_LE(mostThreads.load(), baseline + clientThreads + 1 + 2);
    EXPECT_LE(baseline, 64u);

    std::this_thread::sleep_for(readDeadline);
    EXPECT_EQ(testing::outcomeOf(testing::exchangeRaw(path, pollLine("after"))), "<handled:poll:after>");
}

TEST_F(CompanionServerTest, AcceptPausesWhileDescriptorsRunOutAndThenGoesOn) {
    // The sanitizer checks a virtual call's object with a pipe the first time it meets its type,
    // which cannot work once descriptors have run out: a first server lets it meet every type the
    // start and the accept loop use.
    ASSERT_TRUE(start([&](auto& d) { d.sleeper = &sleeper; }));
    static_cast<platform::Sleeper&>(sleeper).sleepFor(0s, {});
    make([&](auto& d) { d.sleeper = &sleeper; });
    sleeper.pauses = 0;
    platform::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client);

    // Made before the fillers below, it restores the limit after they have been closed.
    const DescriptorLimitRestorer restorer;
    std::vector<platform::UniqueFd> fillers;
    rlimit lowered = restorer.previous;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) fillers.emplace_back(fd);
    ASSERT_GE(fillers.size(), 2u);
    fillers.resize(fillers.size() - 2);  // room to open the folder and the socket, none for a connection
    ASSERT_TRUE(server->start());
    for (int i = 0; i < 20000 && sleeper.pauses.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GT(sleeper.pauses.load(), 0);
    EXPECT_DOUBLE_EQ(sleeper.lastPause.load(), 0.010);

    // A client that comes meanwhile waits in the backlog and is served once descriptors are free.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::fcntl(client.get(), F_SETFL, O_NONBLOCK), 0);
    ASSERT_TRUE(platform::sendAll(client, pollLine("later"), testing::Clock::now() + 10s));
    fillers.clear();
    EXPECT_EQ(testing::outcomeOf(testing::readAll(client)), "<handled:poll:later>");
}

}  // namespace
}  // namespace norvale::daemon
