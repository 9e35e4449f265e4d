#pragma once
// End-to-end support: the fixture of the escape tests, ways a child could keep a blocked or
// over-limit program running, each tried as the child would: the real daemon on a short grace, a
// real child account, programs started through setpriv. Beside the child's home the tests have a
// folder of root's where anyone may write (so the guard blocks what runs from it) and one of root's
// that the settings allow, holding the policy's games.

#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account_processes.hpp"
#include "child_account.hpp"
#include "child_reachable.hpp"
#include "daemon_under_test.hpp"
#include "eventually.hpp"
#include "norvale/platform/cgroup_containment.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "started_programs.hpp"
#include "time_limits.hpp"

namespace norvale::e2e {

constexpr int kEscapesGraceSeconds = 2;
constexpr std::chrono::milliseconds kEscapesGraceAndASecond = std::chrono::seconds(kEscapesGraceSeconds + 1);

// A fresh folder of root's in `parent` that everyone may read and pass through; removed afterwards
// with everything in it, even when the test fails. In /tmp anyone may write beside it, so the
// guard blocks what runs from there.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::filesystem::path& parent) {
        std::string pattern = (parent / "nve2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        openToEveryone(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Where the program being ended lies in a cell of the daemon's: the cell's folder; none elsewhere.
inline std::optional<std::filesystem::path> endingCellOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cgroup");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto path = platform::unifiedCgroupOf(text);
    const auto hierarchy = platform::findCgroup2Hierarchy();
    if (!path || !hierarchy || path->find("/norvale-endings/") == std::string::npos) return std::nullopt;
    return std::filesystem::path(hierarchy->string() + *path);
}

inline nlohmann::json escapesAppRule(const std::string& name, nlohmann::json extra) {
    using Json = nlohmann::json;
    Json rule = {{"rule_id", "e2e-" + name},
                 {"tracking_key", "app:" + name},
                 {"display_name", name},
                 {"matchers", Json::array({{{"type", "process_name_equals"}, {"value", name}}})}};
    rule.update(extra);
    return rule;
}

// The policy of the child `subject` whose home is `home`: "forkgame" and "earlygame" blocked now;
// "kidgame" allowed from `games` for five minutes a day; every program in `policyBlocked` blocked
// now; and the app whose bundle identifier is "com.example.game" watched (allowed, its time
// counted) from anywhere in `home`. Any other program is not monitored.
inline std::string escapesPolicy(uid_t subject, const std::string& home, const std::filesystem::path& games,
                                 const std::filesystem::path& policyBlocked) {
    using Json = nlohmann::json;
    const Json watched = {{"rule_id", "e2e-watched"},
                          {"tracking_key", "com.example.game"},
                          {"display_name", "Game"},
                          {"matchers", Json::array({{{"type", "bundle_id_equals"}, {"value", "com.example.game"}}})},
                          {"allowed_path_prefixes", Json::array({home + "/"})}};
    const Json folderRule = {{"rule_id", "e2e-policy-blocked"},
                             {"tracking_key", "path:policy-blocked"},
                             {"display_name", "policy-blocked"},
                             {"matchers", Json::array({{{"type", "path_prefix"}, {"value", policyBlocked.string() + "/"}}})},
                             {"blocked_now", true}};
    return Json{{"schema_version", 1},
                {"type", "policy_bundle"},
                {"device_id", "e2e-computer"},
                {"policy_revision", 1},
                {"policy_updated_at", "2026-01-05T08:00:00Z"},
                {"policy_hash", "sha256:e2e-escapes"},
                {"child_policy_sets",
                 Json::array({{{"subject_platform_id", std::to_string(subject)},
                               {"compiled_app_rules",
                                Json::array({escapesAppRule("forkgame", {{"blocked_now", true}}),
                                             escapesAppRule("earlygame", {{"blocked_now", true}}),
                                             limitedGameRule(games, 5), watched, folderRule})}}})}}
        .dump(2);
}

// What a test changes of the daemon's start besides its settings.
struct EscapesDaemonStart {
    bool awaitSweep = true;                       // wait for its first sweep
    std::optional<uid_t> policySubject{};         // whom the policy names; the test's child when none
    std::optional<std::string> engineSnapshot{};  // the engine's saved state to restore at its start
};

class ProgramEscapesTest : public ::testing::Test {
protected:
    using Json = nlohmann::json;
    using Clock = std::chrono::steady_clock;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon ending its programs";
        auto made = ChildAccount::create();
        ASSERT_TRUE(made) << made.error();
        account = std::move(*made);
        openToEveryone(allowed.path());
        std::filesystem::create_directory(policyBlocked);
        openToEveryone(policyBlocked);
    }
    void TearDown() override {
        // The daemon came through every escape: it stops as it should.
        if (daemon && !HasFailure()) {
            EXPECT_EQ(daemon->stop(), 0) << daemon->console();
        }
    }

    uid_t uid() const { return account->uid(); }
    gid_t gid() const { return account->gid(); }

    // Starts the daemon with the test's policy and `monitoring` over a short grace and the test's
    // allowed folder, and waits for its first sweep, after which a program's own start decides.
    void startDaemon(Json monitoring = Json::object(), const EscapesDaemonStart& start = {}) {
        Json settings = {{"gracefulCloseSeconds", kEscapesGraceSeconds},
                         {"childExecutionAllowedPathPrefixes", Json::array({allowed.path().string() + "/"})}};
        settings.update(monitoring);
        auto started = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                               .monitoring = settings,
                                               .policyBundle = policyFor(start.policySubject.value_or(uid())),
                                               .engineSnapshot = start.engineSnapshot});
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        ASSERT_TRUE(daemon->awaitConsole("Monitoring worker started", std::chrono::seconds(60))) << daemon->console();
        if (start.awaitSweep) {
            ASSERT_TRUE(awaitFirstSweep()) << daemon->console();
        }
    }
    bool awaitFirstSweep() const {
        return daemon->diagnosticLog()
            .awaitPayload("process_decision", DiagnosticLog::with({{"source", "sweep"}, {"decision", "ok"}}),
                          std::chrono::seconds(60))
            .has_value();
    }
    // The test's policy, naming `subject` as the child.
    std::string policyFor(uid_t subject) const {
        return escapesPolicy(subject, account->home(), allowed.path(), policyBlocked);
    }

    // A file of the child's in its home.
    std::filesystem::path childFile(const std::string& name, const std::string& contents) const {
        const std::filesystem::path file = std::filesystem::path(account->home()) / name;
        { std::ofstream(file) << contents; }
        if (::chown(file.c_str(), uid(), gid()) != 0) {
            ADD_FAILURE() << "cannot give " << file << " to the child";
        }
        return file;
    }

    // Whether every process of the child running `program` is gone by `deadline`; the survivors
    // are named when not.
    ::testing::AssertionResult goneBy(const std::filesystem::path& program, Clock::time_point deadline) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (eventually([&] { return processesOf(uid(), program).empty(); }, left)) {
            return ::testing::AssertionSuccess();
        }
        std::string survivors;
        for (const pid_t pid : processesOf(uid(), program)) survivors += " " + std::to_string(pid);
        return ::testing::AssertionFailure() << program << " still runs as" << survivors << "\n" << daemon->console();
    }
    ::testing::AssertionResult goneWithin(const std::filesystem::path& program, std::chrono::milliseconds limit) const {
        return goneBy(program, Clock::now() + limit);
    }

    // How the program started as `pid` ended, waiting until `deadline`; none when it still runs.
    std::optional<ProgramEnd> endBy(pid_t pid, Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return programs.awaitEnd(pid, std::max(left, std::chrono::milliseconds(0)));
    }

    // The guard's block of `pid`, waited for a while.
    std::optional<Json> guardBlockOf(pid_t pid) const {
        return daemon->diagnosticLog().awaitPayload(
            "child_execution_guard_block", DiagnosticLog::with({{"process_id", pid}}), std::chrono::seconds(30));
    }
    // What the daemon recorded of `pid`, for a failure's message.
    std::string recordsOf(pid_t pid) const {
        std::string out;
        for (const char* event : {"process_decision", "child_execution_guard_block", "block_action"}) {
            for (const Json& payload : daemon->diagnosticLog().payloads(event)) {
                if (payload.value("process_id", pid_t{0}) == pid) out += std::string(event) + " " + payload.dump() + "\n";
            }
        }
        return out;
    }

    std::unique_ptr<ChildAccount> account;
    const platform::testing::TemporaryFolder allowed;  // root's, allowed by the settings
    // root's, inside the allowed folder, so that only the policy blocks what runs from it
    const std::filesystem::path policyBlocked = allowed.path() / "policy-blocked";
    const ScratchFolder blocked{"/tmp"};               // root's, in a folder where anyone may write
    std::unique_ptr<DaemonUnderTest> daemon;
    StartedPrograms programs;  // ended before the account goes
};

}  // namespace norvale::e2e
