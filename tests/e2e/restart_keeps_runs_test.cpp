// What a watched child's processes run, as the guard judged it, runs on across a restart of the
// daemon, however the daemon ended: stopped by SIGTERM or SIGHUP, or killed as a crash or the
// out-of-memory killer would. A helper of the desktop's kind (python, root's, in a trusted place)
// that sets its title over its command line, and a family's script started by a relative name that
// changes to / and daemonises, are taken up as they were judged at their start, and run on past the
// sweeps of the next start, unblocked. What the daemon was ending still ends: a program in its grace
// when the daemon stops is ended, with its cell, at the next start (after a kill: see
// program_escapes_test.cpp).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/programs_a_child_may_run.hpp"

namespace norvale::e2e {
namespace restart_keeps_runs {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Sets its title once the test's cue (a file named by its first argument) is there, as a desktop
// helper does, so that what it was started with is read at its start, then idles.
constexpr const char* kRetitlingHelper =
    "import os, sys, time, setproctitle\n"
    "while not os.path.exists(sys.argv[1]):\n"
    "    time.sleep(0.05)\n"
    "setproctitle.setproctitle('nve2e-helper: idle')\n"
    "while True:\n"
    "    time.sleep(1)\n";

// Started as "python3 ./daemon.py <pid file>" in its folder: a moment after its start it changes to /
// and daemonises (two forks and a new session), writes the pid that runs on to the file its argument
// names, then idles.
constexpr const char* kDaemonisingScript =
    "import os, sys, time\n"
    "time.sleep(1)\n"
    "os.chdir('/')\n"
    "if os.fork() > 0:\n"
    "    os._exit(0)\n"
    "os.setsid()\n"
    "if os.fork() > 0:\n"
    "    os._exit(0)\n"
    "with open(sys.argv[1] + '.new', 'w') as f:\n"
    "    f.write(str(os.getpid()))\n"
    "os.rename(sys.argv[1] + '.new', sys.argv[1])\n"
    "while True:\n"
    "    time.sleep(1)\n";

class RestartKeepsRunsTest : public ProgramsAChildMayRunTest {
protected:
    // Runs the helper and the daemonising script, has them judged, ends the daemon as `restart` says
    // and starts it again, and expects both to run on past two sweeps of the next start.
    void keepsWhatRanAcross(DaemonEnd restart) {
        const ScratchFolder family{"/opt"};  // root's, in a trusted place
        const fs::path helper = family / "nve2e-helper.py";
        const fs::path script = family / "daemon.py";
        writeRoots(helper, kRetitlingHelper);
        writeRoots(script, kDaemonisingScript);
        const fs::path cue = fs::path(account->home()) / "retitle";
        const fs::path pidFile = fs::path(account->home()) / "daemon.pid";
        startDaemon({{"sweepIntervalSeconds", kSweepSeconds}});
        if (HasFatalFailure()) return;

        // With an environment, as a desktop's helpers have one: a title is set over the command line
        // and the environment after it, and where there is none it is not set at all.
        const auto helperPid = programs.start(uid(), gid(), "/usr/bin/env",
                                              {"LANG=C.UTF-8", "/usr/bin/python3", helper.string(), cue.string()});
        ASSERT_TRUE(helperPid);
        const int folder = ::open(family.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        const auto launcher = programs.startIn(folder, uid(), gid(), "/usr/bin/python3", {"./daemon.py", pidFile.string()});
        ::close(folder);
        ASSERT_TRUE(launcher);
        for (const pid_t pid : {*helperPid, *launcher}) {
            EXPECT_TRUE(daemon->diagnosticLog().awaitPayload(
                "process_decision", DiagnosticLog::with({{"process_id", pid}, {"source", "process_start"}}), 30s))
                << recordsOf(pid);
        }
        std::optional<pid_t> daemonised;
        ASSERT_TRUE(eventually(
            [&] {
                std::ifstream in(pidFile);
                pid_t pid = 0;
                if (in >> pid) daemonised = pid;
                return daemonised.has_value();
            },
            30s))
            << "the script did not daemonise";
        ASSERT_EQ(proc_view::workingFolderOf(*daemonised), "/");
        { std::ofstream(cue) << ""; }
        ASSERT_TRUE(eventually([&] { return proc_view::commandLineOf(*helperPid).starts_with("nve2e-helper: idle"); }, 30s))
            << "the helper did not set its title: " << proc_view::commandLineOf(*helperPid);
        const std::vector<Kept> kept = {{"the retitled helper", *helperPid}, {"the daemonised script", *daemonised}};

        const auto keptAsAllowed = [&] {
            const auto records = daemon->keptProcesses();
            for (const Kept& program : kept) {
                const auto found = records.find(program.pid);
                if (found == records.end() || found->second != std::optional<bool>(true)) return false;
            }
            return true;
        };
        if (restart == DaemonEnd::kill) {
            // No stop writes the records: those kept while the daemon ran are what the next start has.
            ASSERT_TRUE(eventually(keptAsAllowed, 30s)) << "the records were not kept while the daemon ran";
            ASSERT_TRUE(daemon->end(restart));
        } else {
            ASSERT_TRUE(daemon->end(restart)) << daemon->console();
            ASSERT_TRUE(keptAsAllowed()) << "the stop did not keep the records";
        }

        ASSERT_TRUE(daemon->launch());
        ASSERT_TRUE(daemon->awaitConsole("was taken up from the last run", 60s)) << daemon->console();
        EXPECT_TRUE(keptPastTwoSweeps(kept));
    }

    // Has a blocked program that ignores the polite signal asked to close, stops the daemon in its
    // grace as `restart` says and starts it again: the program must be ended then, its cell with it.
    void endedWithItsCellAfter(DaemonEnd restart) {
        // A grace the stop surely comes within.
        startDaemon({{"gracefulCloseSeconds", 20}});
        if (HasFatalFailure()) return;
        const fs::path program = blocked / "stubborn";
        installForEveryone("/usr/bin/sleep", program);
        const auto pid = programs.start(uid(), gid(), program, {"600"}, StartedPrograms::OnTerminate::ignore);
        ASSERT_TRUE(pid);
        const auto killRecord = [&](std::chrono::milliseconds limit) {
            return daemon->diagnosticLog().awaitPayload(
                "block_action", DiagnosticLog::with({{"process_id", *pid}, {"action", "process_killed"}}), limit);
        };
        ASSERT_TRUE(daemon->diagnosticLog().awaitPayload(
            "block_action", DiagnosticLog::with({{"process_id", *pid}, {"action", "graceful_close_requested"}}), 30s))
            << recordsOf(*pid) << daemon->console();
        const auto cell = endingCellOf(*pid);
        if (daemon->console().find("Endings are held in cgroup cells") != std::string::npos) {
            ASSERT_TRUE(cell) << "the ending holds no cell";
        }

        ASSERT_TRUE(daemon->end(restart)) << daemon->console();
        ASSERT_TRUE(StartedPrograms::runs(*pid, program)) << "the daemon was stopped after the grace";
        ASSERT_FALSE(killRecord(0s)) << "the daemon was stopped after the grace";
        if (cell) {
            EXPECT_TRUE(fs::is_directory(*cell));
            EXPECT_TRUE(cell->filename().string().ends_with("-uid" + std::to_string(uid())))
                << *cell << " does not say whose ending it held";
        }

        ASSERT_TRUE(daemon->launch());
        const auto end = programs.awaitEnd(*pid, 60s);
        ASSERT_TRUE(end) << "the program outlived the next start\n" << daemon->console();
        EXPECT_EQ(end->signal, SIGKILL);
        const auto record = killRecord(30s);
        ASSERT_TRUE(record) << "no record of the end\n" << recordsOf(*pid);
        EXPECT_EQ((*record)["user_sid"], std::to_string(uid()));
        if (cell) {
            EXPECT_EQ((*record)["reason"], "left_over_cell");
            EXPECT_FALSE(fs::exists(*cell)) << "the cell remains";
        }
        ASSERT_TRUE(daemon->awaitConsole("Monitoring worker started", 60s)) << daemon->console();
    }
};

TEST_F(RestartKeepsRunsTest, WhatRanIsKeptAsItWasJudgedAcrossAStopBySigterm) {
    keepsWhatRanAcross(DaemonEnd::sigterm);
}

TEST_F(RestartKeepsRunsTest, WhatRanIsKeptAsItWasJudgedAcrossAStopBySighup) {
    keepsWhatRanAcross(DaemonEnd::sighup);
}

TEST_F(RestartKeepsRunsTest, WhatRanIsKeptAsItWasJudgedAcrossAKill) {
    keepsWhatRanAcross(DaemonEnd::kill);
}

TEST_F(RestartKeepsRunsTest, AProgramInItsGraceIsEndedWithItsCellAfterAStopBySigterm) {
    endedWithItsCellAfter(DaemonEnd::sigterm);
}

TEST_F(RestartKeepsRunsTest, AProgramInItsGraceIsEndedWithItsCellAfterAStopBySighup) {
    endedWithItsCellAfter(DaemonEnd::sighup);
}

TEST_F(RestartKeepsRunsTest, AProgramInItsGraceIsEndedWithItsCellAfterAKill) {
    endedWithItsCellAfter(DaemonEnd::kill);
}

}  // namespace restart_keeps_runs
}  // namespace norvale::e2e
