// What a child, or any local account, can throw at the real daemon through its two sockets (the
// companion socket and the web filter's service socket) without exhausting or silencing it:
// requests with fields of megabytes, heartbeats with hostile versions, and floods of connections.
//
// The clients are this test program started again as an account with the "--hostile-client"
// switch, served here for the whole program:
//   <program> --hostile-client visits|beats <socket> <count> <result file> <first>
//     sends <count> hostile requests on the companion socket, one per connection, numbered from
//     <first> (each visit request names hosts no other names), and writes how many were refused
//     with a clear error;
//   <program> --hostile-client flood <socket> <count> <result file>
//     opens <count> connections and holds them idle, opening a new one for each the daemon drops,
//     for at least three seconds; it writes "flooding" once the first slots are taken, "done" at
//     the end;
//   <program> --hostile-client poll <socket> <count> <result file> companion|service
//     sends <count> polls (a heartbeat on the service socket), 50 ms apart, and writes one line per
//     poll: the milliseconds from connect to answer and the answer's error ("-" for none).

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/platform/file_replacement.hpp"
#include "norvale/platform/safari_extension_settings.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/unix_socket.hpp"
#include "support/child_account.hpp"
#include "support/child_companion_client.hpp"
#include "support/child_reachable.hpp"
#include "support/child_web_filter.hpp"
#include "support/daemon_under_test.hpp"
#include "support/diagnostic_log.hpp"
#include "support/eventually.hpp"
#include "support/started_programs.hpp"

namespace norvale::e2e::hostile_clients_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view hostileSwitch = "--hostile-client";

// One exchange: the request, then the whole answer until the daemon closes the connection. A
// refused connection is answered and closed unread, maybe before the request is out; its answer is
// read all the same.
std::string hostileExchange(const std::string& socket, const std::string& request) {
    const auto deadline = Clock::now() + 30s;
    auto connection = platform::connectUnixStream(socket, deadline);
    if (!connection) return {};
    (void)platform::sendAll(*connection, request, deadline);
    platform::shutdownWrite(*connection);
    std::string answer;
    std::array<char, 4096> buffer{};
    while (auto got = platform::receiveSome(*connection, buffer, deadline)) {
        if (*got == 0) break;
        answer.append(buffer.data(), *got);
    }
    return answer;
}

// The answer's error, "-" for none, "<none>" for no answer at all.
std::string errorOf(const std::string& answer) {
    const Json parsed = Json::parse(answer, nullptr, false);
    if (!parsed.is_object()) return "<none>";
    const std::string error = parsed.value("error", "");
    return error.empty() ? "-" : error;
}

// Every browser a heartbeat may name.
constexpr std::array<const char*, 5> hostileBeatBrowsers = {"safari", "edge", "chrome", "brave", "firefox"};

// A request near the 2 MiB cap, two new hosts of a megabyte; or a heartbeat of one of the browsers
// in turn with a version of a megabyte, so that the five versions a store kept would make a file
// beyond what its reader takes. Made by hand rather than by the JSON library: hundreds of them must
// be quick to make.
std::string hostileRequest(std::string_view kind, int number) {
    if (kind == "visits") {
        return R"({"command":"web_visit","web_visits":[{"host":")" + std::string(1'000'000, 'a') +
               std::to_string(number) + R"("},{"host":")" + std::string(1'000'000, 'b') + std::to_string(number) +
               "\"}]}\n";
    }
    return R"({"command":"lumisk_liveness","lumisk_liveness":{"kind":"heartbeat","browser":")" +
           std::string(hostileBeatBrowsers[static_cast<std::size_t>(number) % hostileBeatBrowsers.size()]) +
           R"(","extension_version":")" + std::string(1'000'000, '9') + std::to_string(number) + "\"}}\n";
}

int sendHostileRequests(const std::vector<std::string>& arguments) {
    if (arguments.size() != 7) return 2;
    const int first = std::atoi(arguments[6].c_str());
    const int count = std::atoi(arguments[4].c_str());
    int refused = 0;
    for (int i = first; i < first + count; ++i) {
        if (errorOf(hostileExchange(arguments[3], hostileRequest(arguments[2], i))).starts_with("request refused: ")) {
            ++refused;
        }
    }
    std::ofstream(arguments[5], std::ios::trunc) << refused << "\n";
    return 0;
}

int flood(const std::vector<std::string>& arguments) {
    const std::string& socket = arguments[3];
    const int count = std::atoi(arguments[4].c_str());
    std::ofstream result(arguments[5], std::ios::trunc);
    std::vector<platform::UniqueFd> held;
    int opened = 0;
    const auto start = Clock::now();
    while (opened < count || Clock::now() - start < 3s) {
        // Drops whatever the daemon answered or closed, so that its slots can be taken again.
        std::vector<pollfd> watched;
        for (const auto& connection : held) watched.push_back({connection.get(), POLLIN, 0});
        ::poll(watched.data(), watched.size(), 0);
        std::vector<platform::UniqueFd> still;
        for (std::size_t i = 0; i < held.size(); ++i) {
            if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) still.push_back(std::move(held[i]));
        }
        held = std::move(still);
        if (opened < count) {
            if (auto connection = platform::connectUnixStream(socket, Clock::now() + 5s)) {
                held.push_back(std::move(*connection));
                if (++opened == 32) result << "flooding" << std::endl;
            }
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    result << "done " << opened << std::endl;
    return 0;
}

int pollRepeatedly(const std::vector<std::string>& arguments) {
    if (arguments.size() != 7) return 2;
    const bool service = arguments[6] == "service";
    const std::string request =
        service ? Json{{"command", "lumisk_liveness"},
                       {"lumisk_liveness", {{"kind", "heartbeat"}, {"browser", "chrome"}, {"extension_version", "1.0"}}}}
                      .dump()
                : Json{{"command", "poll"}}.dump() + "\n";
    std::ofstream result(arguments[5], std::ios::trunc);
    for (int i = 0; i < std::atoi(arguments[4].c_str()); ++i) {
        const auto start = Clock::now();
        const std::string answer = hostileExchange(arguments[3], request);
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        result << took << " " << errorOf(answer) << std::endl;
        std::this_thread::sleep_for(50ms);
    }
    return 0;
}

int runHostileClient(const std::vector<std::string>& arguments) {
    if (arguments.size() < 6) return 2;
    const std::string& mode = arguments[2];
    if (mode == "visits" || mode == "beats") return sendHostileRequests(arguments);
    if (mode == "flood") return flood(arguments);
    if (mode == "poll") return pollRepeatedly(arguments);
    return 2;
}

// Runs before the tests: in client mode the program never reaches them.
const bool hostileModeChecked = [] {
    const std::vector<std::string> arguments = ownCommandLine();
    if (arguments.size() > 1 && arguments[1] == hostileSwitch) ::_exit(runHostileClient(arguments));
    return true;
}();

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// The daemon's resident memory in KiB, from /proc.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The daemon watching one child, with its sockets open to every account and this program allowed
// to run for them.
class HostileClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: accounts, and the daemon watching them";
        ASSERT_TRUE(hostileModeChecked);
        auto account = ChildAccount::create();
        ASSERT_TRUE(account) << account.error();
        child_ = std::move(*account);
    }

    void startDaemon(Json monitoring = Json::object()) {
        Json& allowed = monitoring["childExecutionAllowedPathPrefixes"];
        if (!allowed.is_array()) allowed = Json::array();
        allowed.push_back(self_.parent_path().string() + "/");
        auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                              .monitoring = monitoring,
                                              .policyBundle = guardingPolicy(child_->uid(), "hostile"),
                                              .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
        ASSERT_TRUE(daemon) << daemon.error();
        daemon_ = std::move(*daemon);
        ASSERT_TRUE(daemon_->awaitConsole("Lumisk XPC listener resumed.", 60s)) << daemon_->console();
        openForPassage(daemon_->dataRoot().parent_path());
        openForPassage(daemon_->dataRoot().parent_path() / "run");
        openForPassage(results_.path());
    }

    fs::path companionSocket() const { return daemon_->socketPath(); }
    fs::path serviceSocket() const { return contracts::LumiskXPC::socketPath(daemon_->socketPath().parent_path().string()); }

    // Starts a hostile client as `account`; its result file.
    std::optional<std::pair<pid_t, fs::path>> startClient(const ChildAccount& account, const std::string& mode,
                                                          const fs::path& socket, int count,
                                                          std::vector<std::string> more = {}) {
        const fs::path result = results_.write(mode + "-" + std::to_string(++clients_) + ".txt", "");
        if (::chown(result.c_str(), account.uid(), account.gid()) != 0) return std::nullopt;
        std::vector<std::string> arguments = {std::string(hostileSwitch), mode, socket.string(), std::to_string(count),
                                              result.string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const auto pid = started_.start(account.uid(), account.gid(), self_, arguments);
        if (!pid) return std::nullopt;
        return std::pair{*pid, result};
    }

    // One exchange on the companion socket as `account`; the answer, or null.
    Json companionExchange(const ChildAccount& account, const Json& request) {
        ChildCompanionClient client(account.uid(), account.gid(), companionSocket(), 60);
        auto answer = client.send(request);
        return answer ? *answer : Json(nullptr);
    }

    // Runs a hostile client to its end; its result, or none when it failed.
    std::optional<std::string> runClient(const ChildAccount& account, const std::string& mode, const fs::path& socket,
                                         int count, std::vector<std::string> more = {}) {
        const auto client = startClient(account, mode, socket, count, std::move(more));
        if (!client) return std::nullopt;
        const auto end = started_.awaitEnd(client->first, 600s);
        if (!end || end->exitStatus != 0) return std::nullopt;
        return platform::testing::TemporaryFolder::read(client->second);
    }

    const fs::path self_ = fs::read_symlink("/proc/self/exe");
    std::unique_ptr<ChildAccount> child_;
    std::unique_ptr<ChildAccount> flooder_;
    std::unique_ptr<DaemonUnderTest> daemon_;
    // Declared after the accounts: every client has ended before an account is removed.
    platform::testing::TemporaryFolder results_;
    StartedPrograms started_;
    int clients_ = 0;
};

// Fields of megabytes are refused with a clear error and nothing of them is kept: the daemon's
// memory does not grow with a hundred requests at the request cap, each naming new hosts, and a
// hundred heartbeats with hostile versions cost no armed extension its record across a restart.
// (A thousand such requests, and the daemon's memory as it is built to ship, are measured by the
// benchmark bench_daemon_hostile_clients: this build checks every access, at a tenth of the speed.)
TEST_F(HostileClientsTest, HostileFieldsAreRefusedAndNeitherGrowTheDaemonNorWipeTheLivenessStore) {
    startDaemon();
    for (const char* browser : hostileBeatBrowsers) {
        const Json hello = {{"command", "lumisk_liveness"},
                            {"lumisk_liveness", {{"kind", "hello"}, {"browser", browser}, {"extension_version", "1.4.2"}}}};
        ASSERT_EQ(companionExchange(*child_, hello).value("error", "?"), "") << daemon_->console();
    }
    const fs::path livenessFile = daemon_->dataRoot() / "state/lumisk-liveness.json";
    const std::string armedBefore = platform::testing::TemporaryFolder::read(livenessFile);

    // A first round fills the allocator's caches (and, with the address checker, its quarantine of
    // freed memory), so that the second measures only what the daemon keeps.
    const auto warmUp = runClient(*child_, "visits", companionSocket(), 40, {"0"});
    ASSERT_TRUE(warmUp) << daemon_->console();
    EXPECT_EQ(*warmUp, "40\n") << "every request refused with a clear error";
    const long residentBefore = residentKiB(daemon_->pid());
    const auto visits = runClient(*child_, "visits", companionSocket(), 100, {"40"});
    ASSERT_TRUE(visits) << daemon_->console();
    EXPECT_EQ(*visits, "100\n");
    const auto beats = runClient(*child_, "beats", companionSocket(), 100, {"0"});
    ASSERT_TRUE(beats) << daemon_->console();
    EXPECT_EQ(*beats, "100\n");

    const long residentAfter = residentKiB(daemon_->pid());
    std::cout << "[ figures  ] daemon resident memory: " << residentBefore / 1024 << " MiB after 40 requests of 2 MB, "
              << residentAfter / 1024 << " MiB after 100 more and 100 hostile heartbeats" << std::endl;
    // Kept, the hosts alone would be 200 MB; the address checker's allocator moves by some 30 MB.
    EXPECT_LT(residentAfter - residentBefore, 64 * 1024) << "KiB";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(residentAfter, 64 * 1024) << "KiB";
#endif
    EXPECT_FALSE(daemon_->hasEnded());
    EXPECT_EQ(platform::testing::TemporaryFolder::read(livenessFile), armedBefore) << "no beat rewrote the store";

    // Every armed extension is still armed after a restart.
    EXPECT_EQ(daemon_->stop(), 0) << daemon_->console();
    ASSERT_TRUE(daemon_->launch());
    ASSERT_TRUE(eventually([&] { return occurrences(daemon_->console(), "Lumisk XPC listener resumed.") == 2; }, 60s))
        << daemon_->console();
    const Json armed = Json::parse(platform::testing::TemporaryFolder::read(livenessFile), nullptr, false);
    ASSERT_TRUE(armed.contains("armed")) << armed.dump();
    EXPECT_EQ(armed["armed"].size(), hostileBeatBrowsers.size()) << armed.dump();
    EXPECT_EQ(daemon_->stop(), 0) << daemon_->console();
}

// Percentile `share` (0 to 1) of `values`, which it sorts.
double percentileOf(std::vector<double>& values, double share) {
    std::ranges::sort(values);
    return values.empty() ? 0.0 : values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// One unwatched account holds and floods each socket with a thousand connections while the child
// polls: no account can take every slot, so the child's polls are answered at once, and the
// refusals cost the diagnostic log a record or two, not one each.
TEST_F(HostileClientsTest, OneAccountFloodingEachSocketLeavesAnotherServedAndTheLogQuiet) {
    auto flooder = ChildAccount::create("nvflood");
    ASSERT_TRUE(flooder) << flooder.error();
    flooder_ = std::move(*flooder);
    startDaemon();
    const fs::path log = daemon_->dataRoot() / "logs/monitor.jsonl";
    const auto logSize = [&log] {
        std::error_code ignored;
        const auto size = fs::file_size(log, ignored);
        return ignored ? std::uintmax_t{0} : size;
    };

    struct Road {
        const char* name;
        fs::path socket;
        const char* pollKind;
    };
    for (const Road& road : {Road{"companion socket", companionSocket(), "companion"},
                             Road{"web-filter service socket", serviceSocket(), "service"}}) {
        SCOPED_TRACE(road.name);
        const std::uintmax_t logBefore = logSize();
        const auto flood = startClient(*flooder_, "flood", road.socket, 1000);
        ASSERT_TRUE(flood);
        ASSERT_TRUE(eventually(
            [&] { return platform::testing::TemporaryFolder::read(flood->second).starts_with("flooding"); }, 60s))
            << daemon_->console();

        const auto polls = runClient(*child_, "poll", road.socket, 20, {road.pollKind});
        ASSERT_TRUE(polls) << daemon_->console();
        std::istringstream lines(*polls);
        std::vector<double> latencies;
        for (double milliseconds = 0; lines >> milliseconds;) {
            std::string error;
            lines >> error;
            EXPECT_EQ(error, "-") << "poll " << latencies.size();
            latencies.push_back(milliseconds);
        }
        ASSERT_EQ(latencies.size(), 20u);
        const auto end = started_.awaitEnd(flood->first, 120s);
        ASSERT_TRUE(end && end->exitStatus == 0);
        EXPECT_EQ(platform::testing::TemporaryFolder::read(flood->second), "flooding\ndone 1000\n");

        const double slowest = percentileOf(latencies, 1.0);
        const std::uintmax_t growth = logSize() - logBefore;
        std::cout << "[ figures  ] " << road.name << " under a flood of 1,000 connections: polls of another account "
                  << percentileOf(latencies, 0.5) << " ms (median), " << slowest << " ms (slowest); diagnostic log "
                  << growth << " bytes" << std::endl;
        // Answered at once as a rule, and each well before the browser extension's client gives up
        // (3 s), even in this build, which checks every memory access, on a busy machine.
        EXPECT_LT(percentileOf(latencies, 0.5), 100.0);
        EXPECT_LT(slowest, 1000.0);
        EXPECT_LT(growth, 8u * 1024u);
    }
    EXPECT_FALSE(daemon_->hasEnded());
    EXPECT_EQ(daemon_->stop(), 0) << daemon_->console();
}

// A child with "Safari" of its own (any program, with an Info.plist naming Safari's bundle) and a
// settings file of 400,000 nested arrays, and a program whose Info.plist nests as deep: the daemon
// reads both property lists at every sweep and judges them unreadable, closing the "Safari" whose
// extension it cannot find switched on, and goes on running.
TEST_F(HostileClientsTest, NestedPropertyListsWhereverTheDaemonReadsOneLeaveItRunning) {
    const fs::path home = child_->home();
    const auto childsFolder = [&](const fs::path& relative) {
        fs::path folder = home;
        for (const auto& part : relative) {
            folder /= part;
            fs::create_directories(folder);
            ASSERT_EQ(::chown(folder.c_str(), child_->uid(), child_->gid()), 0);
        }
    };
    const auto childsFile = [&](const fs::path& relative, const std::string& contents, fs::perms mode) {
        const fs::path file = home / relative;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
        fs::permissions(file, mode);
        ASSERT_EQ(::chown(file.c_str(), child_->uid(), child_->gid()), 0);
    };
    const auto nested = [](int levels) {
        std::string deep;
        for (int i = 0; i < levels; ++i) deep += "<array>";
        for (int i = 0; i < levels; ++i) deep += "</array>";
        return deep;
    };
    const auto infoPlist = [](const std::string& identifier, const std::string& executable, const std::string& more) {
        return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)" +
               identifier + "</string><key>CFBundleExecutable</key><string>" + executable + "</string>" + more +
               "</dict></plist>";
    };
    const std::string program = platform::testing::TemporaryFolder::read("/usr/bin/sleep");
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
    const auto runnable = readable | fs::perms::group_exec | fs::perms::others_exec;
    childsFolder("Apps/Safari.app/Contents/MacOS");
    childsFolder("Apps/Nested.app/Contents/MacOS");
    childsFile("Apps/Safari.app/Contents/MacOS/Safari", program, runnable);
    childsFile("Apps/Safari.app/Contents/Info.plist", infoPlist("com.apple.Safari", "Safari", ""), readable);
    childsFile("Apps/Nested.app/Contents/MacOS/Nested", program, runnable);
    childsFile("Apps/Nested.app/Contents/Info.plist",
               infoPlist("com.example.nested", "Nested", "<key>Deep</key>" + nested(60'000)), readable);
    const fs::path settings = platform::safariExtensionSettingsRelativePath;
    childsFolder(settings.parent_path());
    childsFile(settings, R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + nested(400'000) + "</plist>",
               readable);

    startDaemon({{"childExecutionAllowedPathPrefixes", Json::array({(home / "Apps").string() + "/"})},
                 {"sweepIntervalSeconds", 1},
                 {"lumiskLivenessGraceSeconds", 1}});
    const auto nestedApp = started_.start(child_->uid(), child_->gid(), home / "Apps/Nested.app/Contents/MacOS/Nested", {"3600"});
    const auto safari = started_.start(child_->uid(), child_->gid(), home / "Apps/Safari.app/Contents/MacOS/Safari", {"3600"});
    ASSERT_TRUE(nestedApp && safari);

    const DiagnosticLog log = daemon_->diagnosticLog();
    const auto block = log.awaitPayload(
        "lumisk_unsupervised_block",
        DiagnosticLog::with({{"subject_platform_id", std::to_string(child_->uid())}, {"browser", "safari"}}), 120s);
    ASSERT_TRUE(block) << daemon_->console();
    EXPECT_EQ((*block)["outcome"], "ExtensionOff");
    const auto end = started_.awaitEnd(*safari, 60s);
    ASSERT_TRUE(end) << "the stand-in Safari still runs\n" << daemon_->console();
    EXPECT_EQ(end->signal, SIGTERM);

    // More sweeps read the same files again: the daemon runs on and says it once.
    // The repair finds no entry it could switch on in a file it does not parse.
    const auto repair = log.awaitPayload("lumisk_reenable", DiagnosticLog::with({{"browser", "safari"}}), 60s);
    ASSERT_TRUE(repair) << daemon_->console();
    EXPECT_EQ((*repair)["result"], "not_registered");
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(daemon_->hasEnded()) << daemon_->console();
    EXPECT_FALSE(started_.awaitEnd(*nestedApp, 0ms)) << "a program with an unreadable Info.plist is only that";
    const std::string console = daemon_->console();
    const auto count = [&console](const std::string& text) { return occurrences(console, text); };
    EXPECT_EQ(count("The Safari extension settings of uid " + std::to_string(child_->uid()) + " are taken as unreadable"), 1u)
        << console;
    EXPECT_GE(count("Nested.app/Contents/Info.plist as unreadable"), 1u) << console;
    EXPECT_EQ(daemon_->stop(), 0) << daemon_->console();
}

// A daemon killed in the middle of rewriting a state file leaves the temporary file beside it;
// the next start removes it, and only what such a rewrite leaves.
TEST(HostileClientsRestartTest, NoTemporaryFileOfAKilledRewriteRemainsAfterARestart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the daemon as it runs";
    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Monitoring worker started", 60s)) << vantor.console();
    EXPECT_EQ(vantor.stop(), 0) << vantor.console();

    // Rewrites killed after their temporary file was written, just before the rename.
    const fs::path state = vantor.dataRoot() / "state";
    for (const char* name : {"vantor-events-outbox.json", "lumisk-liveness.json", "policy-core-snapshot.json"}) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            (void)platform::replaceWholeFile(state / name, std::string(2 * 1024 * 1024, 'x'),
                                             platform::FileReplacement{.mode = 0600,
                                                                       .stillWanted = []() -> std::expected<bool, platform::FileError> {
                                                                           ::raise(SIGKILL);
                                                                           return true;
                                                                       }});
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    std::ofstream(state / "notes.tmp-keepme") << "not ours";
    const auto leftovers = [&state] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(state)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".") && name.find(".tmp-") != std::string::npos) names.push_back(name);
        }
        return names;
    };
    ASSERT_EQ(leftovers().size(), 3u);

    ASSERT_TRUE(vantor.launch());
    // The console goes on in the same file: the second start is the second such line.
    ASSERT_TRUE(eventually([&] { return occurrences(vantor.console(), "Monitoring worker started") == 2; }, 60s))
        << vantor.console();
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    EXPECT_TRUE(fs::exists(state / "notes.tmp-keepme"));
    EXPECT_NE(vantor.console().find("Removed 3 temporary files left by rewrites that a previous run did not finish."),
              std::string::npos)
        << vantor.console();
    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
}

}  // namespace
}  // namespace norvale::e2e::hostile_clients_test
