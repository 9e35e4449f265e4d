#include "model/system_health_checker.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::app {
namespace {

namespace fs = std::filesystem;
namespace paths = contracts::VantorPaths;
using contracts::VantorHealthFinding;
using namespace std::chrono_literals;

constexpr std::uint32_t healthTestUser = 1000;
const std::string healthyUnitFile = "[Service]\nExecStart=/x\nRestart=always\n[Install]\nWantedBy=multi-user.target\n";
const std::string healthySystemctlAnswer = "LoadState=loaded\nUnitFileState=enabled\nActiveState=active\n";

std::vector<std::string> healthFindingIds(const contracts::VantorHealthReport& report) {
    std::vector<std::string> ids;
    for (const auto& finding : report.findings) ids.push_back(finding.id);
    return ids;
}

contracts::VantorSafeguardConfiguration safeguardsWithTamperProofing(bool on) {
    contracts::VantorSafeguardConfiguration safeguards;
    safeguards.tamperProofingEnabled = on;
    return safeguards;
}

// A whole healthy machine below a temporary root: the installed files, a listening companion
// socket, systemd with a stand-in systemctl, the daemon run by root and the agent by the user,
// and the account files. Each test then breaks what it looks at.
class SystemHealthFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_.write(rel(paths::serviceBinary), "binary");
        root_.write(rel(paths::emBinary), "binary");
        fs::create_directories(below(paths::socketDirectory));
        root_.write(rel(SystemHealthChecker::daemonUnitFile), healthyUnitFile);
        fs::create_directories(below(SystemHealthChecker::systemdRunFolder));
        // The stand-in systemctl records its words, prints systemctl-answer and exits with
        // systemctl-status; it hangs while systemctl-hang exists.
        const auto systemctl = root_.write(rel(SystemHealthChecker::systemctlProgram), R"sh(#!/bin/sh
r="$(dirname "$0")/../.."
for a in "$@"; do printf '%s\n' "$a"; done > "$r/systemctl-words"
[ -e "$r/systemctl-hang" ] && exec sleep 30
cat "$r/systemctl-answer"
exit "$(cat "$r/systemctl-status" 2>/dev/null || echo 0)"
)sh");
        fs::permissions(systemctl, fs::perms::owner_all);
        root_.write("systemctl-answer", healthySystemctlAnswer);
        listenOnCompanionSocket();
        process(100, 0, std::nullopt, below(paths::serviceBinary).string());  // a root process's link is closed to the app
        process(200, healthTestUser, below(paths::emBinary), below(paths::emBinary).string());
        root_.write("etc/group", "sudo:x:27:parent\n");
        root_.write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
                                  "parent:x:1000:1000::/home/parent:/bin/bash\n");
    }

    // Back to the healthy machine, as SetUp left it.
    void rebuild() {
        listener_ = platform::UniqueFd();
        for (const auto& entry : fs::directory_iterator(root_.path())) fs::remove_all(entry.path());
        SetUp();
    }

    static fs::path rel(std::string_view absolute) { return fs::path(absolute).relative_path(); }
    fs::path below(std::string_view absolute) const { return root_ / rel(absolute); }

    void listenOnCompanionSocket() {
        listener_ = platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const std::string path = below(paths::socketPath).string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.data(), path.size());
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener_.get(), 8), 0);
    }

    // A process below <root>/proc: its stat and status, an executable link when given, and its
    // command line started as `startedAs`.
    void process(int pid, std::uint32_t uid, std::optional<fs::path> executable, std::string_view startedAs) {
        const fs::path folder = fs::path("proc") / std::to_string(pid);
        std::string stat = std::to_string(pid) + " (prog) S";
        for (int field = 4; field <= 21; ++field) stat += " " + std::to_string(field);
        root_.write(folder / "stat", stat + " 250 23 24 25\n");
        const std::string id = std::to_string(uid);
        root_.write(folder / "status", "Name:\tprog\nState:\tS (sleeping)\nPPid:\t1\nUid:\t" + id + "\t" + id + "\t" + id +
                                           "\t" + id + "\nGid:\t0\t0\t0\t0\n");
        root_.write(folder / "cmdline", std::string(startedAs) + std::string("\0--flag\0", 8));
        if (executable) fs::create_symlink(*executable, root_ / folder / "exe");
    }

    SystemHealthChecker checker(std::chrono::milliseconds toolLimit = 10s) const {
        return SystemHealthChecker(clock_, {.root = root_.path(), .userId = healthTestUser, .toolLimit = toolLimit});
    }

    SystemHealthEvaluation evaluate(bool tamperProofing) const {
        return checker().evaluate(safeguardsWithTamperProofing(tamperProofing));
    }

    platform::testing::TemporaryFolder root_;
    platform::testing::FakeWallClock clock_{platform::WallTime(1'765'000'000'000'000us)};
    platform::UniqueFd listener_;
};

TEST_F(SystemHealthFixture, AHealthyMachineHasNoFindingsAndBothServicesUp) {
    for (const bool tamperProofing : {false, true}) {
        const auto evaluation = evaluate(tamperProofing);
        EXPECT_EQ(evaluation.report,
                  (contracts::VantorHealthReport{.generatedAt = clock_.now(),
                                                 .daemonLoaded = true,
                                                 .daemonRunning = true,
                                                 .socketReachable = true,
                                                 .emAgentLoaded = true,
                                                 .safeguardPath = std::string(paths::safeguardFile),
                                                 .findings = {},
                                                 .daemonBinaryPresent = true}))
            << "tamper proofing " << tamperProofing;
        EXPECT_EQ(evaluation.services,
                  (std::vector<ServiceSnapshot>{
                      {"com.norvale.vantor.mr (Daemon)", true, true, std::string(paths::serviceBinary)},
                      {"com.norvale.vantor.em (Agent)", true, true, "user session"}}));
    }
    std::ifstream words(root_ / "systemctl-words");
    std::stringstream text;
    text << words.rdbuf();
    EXPECT_EQ(text.str(), "show\n--property=LoadState,UnitFileState,ActiveState\ncom.norvale.vantor.mr.service\n");
}

TEST_F(SystemHealthFixture, EveryFindingHasItsTextsAndComesInItsPlace) {
    fs::remove_all(root_ / "Library");
    fs::remove_all(root_ / "var");
    fs::remove(below(SystemHealthChecker::daemonUnitFile));
    fs::remove_all(root_ / "proc");
    root_.write("systemctl-answer", "LoadState=not-found\nUnitFileState=\nActiveState=inactive\n");
    root_.write("etc/group", "sudo:x:27:root,parent\n");

    const std::vector<VantorHealthFinding> expected = {
        {"daemon-not-loaded", "critical", "Vantor MR daemon is not loaded",
         "LaunchDaemon com.norvale.vantor.mr is missing or disabled.", "install-daemon"},
        {"daemon-binary-missing", "critical", "Vantor MR binary is missing",
         "Expected binary at /Library/Application Support/Norvale/Service/norvale-vantor-mr.", "repair-all"},
        {"socket-unreachable", "warning", "Companion socket is unreachable",
         "Could not connect to /var/run/norvale/vantor.sock.", "repair-socket"},
        {"em-not-loaded", "warning", "Vantor EM agent is not loaded",
         "LaunchAgent com.norvale.vantor.em is not running for this user.", "install-em-agent"},
        {"extra-admin-users", "warning", "Multiple admin-capable users detected",
         "Review local accounts and remove admin rights from child accounts.", std::nullopt},
        {"daemon-plist-missing", "critical", "Daemon plist removed",
         "Expected /etc/systemd/system/com.norvale.vantor.mr.service.", "install-daemon"},
        {"em-binary-missing", "warning", "EM Agent binary is missing",
         "Expected binary at /Library/Application Support/Norvale/EM/norvale-vantor-em.", "repair-all"},
        {"data-root-missing", "critical", "Norvale data root is missing",
         "Directory /Library/Application Support/Norvale does not exist.", "repair-all"},
        {"socket-dir-missing", "critical", "Socket directory is missing", "Directory /var/run/norvale does not exist.",
         "repair-all"},
    };
    const auto withTamperProofing = evaluate(true);
    EXPECT_EQ(withTamperProofing.report.findings, expected);
    EXPECT_EQ(withTamperProofing.services,
              (std::vector<ServiceSnapshot>{
                  {"com.norvale.vantor.mr (Daemon)", false, false, std::string(paths::serviceBinary)},
                  {"com.norvale.vantor.em (Agent)", false, false, "user session"}}));

    // Without tamper proofing only the four service probes report.
    EXPECT_EQ(evaluate(false).report.findings, std::vector<VantorHealthFinding>(expected.begin(), expected.begin() + 4));
}

TEST_F(SystemHealthFixture, EachProbeFailingAloneGivesItsOwnFindings) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::vector<std::string> withTamperProofing;
    };
    const std::vector<Case> cases = {
        {"unit unknown to systemd",
         [&] { root_.write("systemctl-answer", "LoadState=not-found\nUnitFileState=\nActiveState=inactive\n"); },
         {"daemon-not-loaded"}},
        {"unit disabled and stopped",
         [&] { root_.write("systemctl-answer", "LoadState=loaded\nUnitFileState=disabled\nActiveState=inactive\n"); },
         {"daemon-not-loaded"}},
        {"systemctl fails", [&] { root_.write("systemctl-status", "1"); }, {"daemon-not-loaded"}},
        {"systemctl missing", [&] { fs::remove(below(SystemHealthChecker::systemctlProgram)); }, {"daemon-not-loaded"}},
        {"daemon binary deleted", [&] { fs::remove(below(paths::serviceBinary)); }, {"daemon-binary-missing"}},
        {"socket gone", [&] { fs::remove(below(paths::socketPath)); }, {"socket-unreachable"}},
        {"socket not listened on", [&] { listener_ = platform::UniqueFd(); }, {"socket-unreachable"}},
        {"agent not running", [&] { fs::remove_all(root_ / "proc/200"); }, {"em-not-loaded"}},
        {"agent run by another user",
         [&] {
             fs::remove_all(root_ / "proc/200");
             process(201, healthTestUser + 1, below(paths::emBinary), below(paths::emBinary).string());
         },
         {"em-not-loaded"}},
        {"a second administrator by primary group",
         [&] { root_.write("etc/passwd", "parent:x:1000:1000::/:/bin/sh\nowner:x:1001:27::/:/bin/sh\n"); },
         {"extra-admin-users"}},
        {"unit file gone", [&] { fs::remove(below(SystemHealthChecker::daemonUnitFile)); }, {"daemon-plist-missing"}},
        {"unit file neither installed nor restarting",
         [&] { root_.write(rel(SystemHealthChecker::daemonUnitFile), "[Service]\nExecStart=/x\nRestart=no\n"); },
         {"daemon-autostart-disabled"}},
        {"agent binary deleted under its running process", [&] { fs::remove(below(paths::emBinary)); },
         {"em-binary-missing"}},
        {"socket folder gone", [&] { fs::remove_all(below(paths::socketDirectory)); },
         {"socket-unreachable", "socket-dir-missing"}},
        {"data root gone, binaries with it", [&] { fs::remove_all(below(paths::dataRoot)); },
         {"daemon-binary-missing", "em-binary-missing", "data-root-missing"}},
    };
    for (const auto& c : cases) {
        rebuild();
        c.breakIt();
        const auto tamperOn = evaluate(true).report.findings;
        std::vector<std::string> ids;
        for (const auto& finding : tamperOn) ids.push_back(finding.id);
        EXPECT_EQ(ids, c.withTamperProofing) << c.name;
        // The tamper signals (the findings past the fourth kind) stay away without tamper proofing.
        std::vector<std::string> serviceIds;
        for (const auto& id : c.withTamperProofing) {
            if (id == "daemon-not-loaded" || id == "daemon-binary-missing" || id == "socket-unreachable" ||
                id == "em-not-loaded") {
                serviceIds.push_back(id);
            }
        }
        EXPECT_EQ(healthFindingIds(evaluate(false).report), serviceIds) << c.name;
    }
}

TEST_F(SystemHealthFixture, UnitFilesAutostartWithWantedByOrARestartAndAnUnreadableOneSaysNothing) {
    struct Case {
        const char* name;
        std::function<void()> writeUnit;
        bool autostartFinding;
    };
    const fs::path unit = rel(SystemHealthChecker::daemonUnitFile);
    const std::vector<Case> cases = {
        {"wanted by only", [&] { root_.write(unit, "[Install]\nWantedBy=multi-user.target\n"); }, false},
        {"restart only", [&] { root_.write(unit, "[Service]\nRestart=on-failure\n"); }, false},
        {"neither", [&] { root_.write(unit, "[Unit]\nDescription=x\n[Service]\nExecStart=/x\n"); }, true},
        {"empty file", [&] { root_.write(unit, ""); }, true},
        {"a folder in its place",
         [&] {
             fs::remove(below(SystemHealthChecker::daemonUnitFile));
             fs::create_directory(below(SystemHealthChecker::daemonUnitFile));
         },
         false},
    };
    for (const auto& c : cases) {
        c.writeUnit();
        const auto ids = healthFindingIds(evaluate(true).report);
        EXPECT_EQ(ids, c.autostartFinding ? std::vector<std::string>{"daemon-autostart-disabled"} : std::vector<std::string>{})
            << c.name;
    }
}

TEST_F(SystemHealthFixture, ASystemctlThatDoesNotAnswerInTimeCountsAsNotLoaded) {
    root_.write("systemctl-hang", "");
    const auto evaluation = checker(200ms).evaluate(safeguardsWithTamperProofing(false));
    EXPECT_EQ(healthFindingIds(evaluation.report), std::vector<std::string>{"daemon-not-loaded"});
    EXPECT_FALSE(evaluation.services[0].isLoaded);
}

TEST_F(SystemHealthFixture, WithoutSystemdTheDaemonIsLoadedWhileARootProcessRunsItsBinary) {
    fs::remove_all(root_ / "run");
    fs::remove(below(SystemHealthChecker::systemctlProgram));  // never asked
    EXPECT_TRUE(checker().daemonLoaded());
    EXPECT_TRUE(evaluate(true).report.findings.empty());

    // Run by an ordinary user, or under another path, it is not the daemon.
    fs::remove_all(root_ / "proc/100");
    process(101, healthTestUser, std::nullopt, below(paths::serviceBinary).string());
    process(102, 0, std::nullopt, "/usr/local/bin/norvale-vantor-mr");
    EXPECT_FALSE(checker().daemonLoaded());
    // A root process whose executable link can be read is judged by that link.
    process(103, 0, below(paths::serviceBinary), "/some/other/name");
    EXPECT_TRUE(checker().daemonLoaded());
}

TEST_F(SystemHealthFixture, TheDaemonRunsOnlyWhenItsBinaryIsThereAndARootProcessRunsIt) {
    fs::remove_all(root_ / "proc/100");  // systemd still has the unit enabled and active
    auto evaluation = evaluate(true);
    EXPECT_TRUE(evaluation.report.daemonLoaded);
    EXPECT_FALSE(evaluation.report.daemonRunning);
    EXPECT_TRUE(evaluation.report.daemonBinaryPresent);
    EXPECT_TRUE(evaluation.report.findings.empty());
    EXPECT_EQ(evaluation.services[0], (ServiceSnapshot{"com.norvale.vantor.mr (Daemon)", true, false,
                                                       std::string(paths::serviceBinary)}));

    rebuild();  // the process is back; the binary goes while it runs
    fs::remove(below(paths::serviceBinary));
    evaluation = evaluate(false);
    EXPECT_TRUE(evaluation.report.daemonLoaded);
    EXPECT_FALSE(evaluation.report.daemonRunning);
    EXPECT_FALSE(evaluation.report.daemonBinaryPresent);
    EXPECT_EQ(healthFindingIds(evaluation.report), std::vector<std::string>{"daemon-binary-missing"});
}

TEST_F(SystemHealthFixture, AccountRowsArePersonAccountsWithoutSystemNames) {
    root_.write("etc/login.defs", "UID_MIN 1000\nUID_MAX 60000\n");
    root_.write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
                              "daemon:x:1:1::/:/usr/sbin/nologin\n"
                              "_svc:x:1500:1500::/:/usr/sbin/nologin\n"
                              "postgres:x:120:130::/:/bin/sh\n"
                              "parent:x:1000:1000::/home/parent:/bin/bash\n"
                              "Mia:x:1001:1001::/home/mia:/bin/bash\n"
                              "nobody:x:65534:65534::/:/usr/sbin/nologin\n"
                              "owner:x:1002:27::/home/owner:/bin/bash\n");
    root_.write("etc/group", "sudo:x:27:parent,root\n");
    auto safeguards = safeguardsWithTamperProofing(true);
    safeguards.watchedAccountUids = {"1001", "1500", "0"};

    const auto rows = checker().evaluate(safeguards).accounts;
    EXPECT_EQ(rows, (std::vector<AccountSnapshot>{
                        {.name = "parent", .uid = 1000, .isAdmin = true, .isChild = false, .childNickname = "parent"},
                        {.name = "Mia", .uid = 1001, .isAdmin = false, .isChild = true, .childNickname = "Mia"},
                        {.name = "owner", .uid = 1002, .isAdmin = true, .isChild = false, .childNickname = "owner"},
                    }));
    EXPECT_EQ(checker().adminUsers(), (std::vector<std::string>{"parent", "root", "owner"}));
}

}  // namespace
}  // namespace norvale::app
