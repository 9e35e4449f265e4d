// Ways a child could keep a blocked or over-limit program running, each tried end to end as the
// child would: the real daemon, a real child account, programs started through setpriv. Each
// program, and whatever it forked, must be gone within the grace and a second of being judged; a
// launcher that changes to the child's uid and runs an allowed script must start it once, and
// never end it.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/program_escapes.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

TEST_F(ProgramEscapesTest, AProgramThatForksOnThePoliteSignalIsEndedWithEveryCopy) {
    startDaemon();
    struct Case {
        const char* what;
        fs::path program;
    };
    const Case cases[] = {
        {"the guard ends it: a copy where anyone can write", blocked / "forker"},
        {"the policy blocks it now, in an allowed place", allowed / "forkgame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installForEveryone(NORVALE_E2E_FORK_ON_TERMINATE_PATH, c.program);
        const auto pid = programs.start(uid(), gid(), c.program, {}, StartedPrograms::OnTerminate::hold);
        ASSERT_TRUE(pid);
        // Its first polite signal: it forks and the first process leaves.
        const auto end = programs.awaitEnd(*pid, 30s);
        ASSERT_TRUE(end) << "never asked to close\n" << daemon->console();
        EXPECT_EQ(end->exitStatus, 0) << "ended by signal " << end->signal.value_or(0) << "\n" << recordsOf(*pid);
        EXPECT_TRUE(goneWithin(c.program, kEscapesGraceAndASecond));
    }
}

// A program that goes on forking once it is asked to close: each copy it forks in its grace is
// stopped as it is heard, before it runs on, and ended with it.
TEST_F(ProgramEscapesTest, WhatAProgramForksInItsGraceIsStoppedAtOnceAndEndedWithIt) {
    startDaemon();
    const fs::path program = blocked / "grace-forker";
    installForEveryone(NORVALE_E2E_FORK_DURING_GRACE_PATH, program);
    const fs::path notes = blocked / "notes";
    fs::create_directory(notes);
    fs::permissions(notes, fs::perms::all);
    const auto pid = programs.start(uid(), gid(), program, {notes.string()}, StartedPrograms::OnTerminate::hold);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(goneWithin(program, kEscapesGraceAndASecond));
    std::this_thread::sleep_for(500ms);  // a copy that ran would have noted it by now
    std::vector<std::string> forked;
    std::vector<std::string> ran;
    for (const auto& entry : fs::directory_iterator(notes)) {
        const std::string name = entry.path().filename().string();
        (name.starts_with("ran-") ? ran : forked).push_back(name);
    }
    EXPECT_FALSE(forked.empty()) << "it never forked in its grace\n" << recordsOf(*pid);
    EXPECT_THAT(ran, testing::IsEmpty()) << "copies forked in the grace ran on\n" << recordsOf(*pid);
}

TEST_F(ProgramEscapesTest, CodeLoadedFromAPlaceTheGuardBlocksEndsTheTrustedProgramItRunsIn) {
    startDaemon({{"sweepIntervalSeconds", 2}});
    const fs::path library = blocked / "libhelper.so";
    installForEveryone(NORVALE_E2E_PRELOADED_LIBRARY_PATH, library);
    const std::pair<std::string, std::string> variables[] = {
        {"LD_PRELOAD", library.string()},
        {"LD_AUDIT", library.string()},
        {"LD_LIBRARY_PATH", blocked.path().string()},
    };
    for (const auto& [name, value] : variables) {
        SCOPED_TRACE(name);
        const auto pid = programs.start(uid(), gid(), "/usr/bin/env", {name + "=" + value, "/usr/bin/sleep", "600"});
        ASSERT_TRUE(pid);
        ASSERT_TRUE(programs.awaitEnd(*pid, kEscapesGraceAndASecond)) << "sleep with " << name << " still runs\n"
                                                                << daemon->console();
        const auto block = guardBlockOf(*pid);
        ASSERT_TRUE(block) << recordsOf(*pid);
        EXPECT_EQ((*block)["reason_code"], "blocked_high_risk_executable");
        // On a busy machine the daemon's read of env can straddle its exec of sleep: the executable
        // is still env's while the environment is already sleep's. Either way the process ended.
        EXPECT_THAT((*block)["normalized_path"].get<std::string>(),
                    testing::AnyOf(fs::canonical("/usr/bin/sleep").string(), fs::canonical("/usr/bin/env").string()));
    }

    SCOPED_TRACE("a library loaded after the start is found by the next sweep");
    const fs::path loader = allowed / "late-loader";
    installForEveryone(NORVALE_E2E_LATE_LOADER_PATH, loader);
    const auto pid = programs.start(uid(), gid(), loader, {library.string(), "300"});
    ASSERT_TRUE(pid);
    // The next sweep at most two seconds away, then the grace.
    const auto end = programs.awaitEnd(*pid, std::chrono::seconds(2) + kEscapesGraceAndASecond + 1s);
    ASSERT_TRUE(end) << "the program that loaded a library from /tmp still runs\n" << daemon->console();
    EXPECT_NE(end->exitStatus, 2) << "the library could not be loaded, so nothing was tried";
    EXPECT_TRUE(guardBlockOf(*pid)) << recordsOf(*pid);
}

// A library of the child's preloaded into a trusted program that hides where it came from: it moves
// its code to memory of its own, lets its file go and changes the process's root to a folder of
// /proc, where its LD_PRELOAD names nothing any more. Nothing of it is mapped: the name is judged.
// The program's start may be judged before the library has hidden, which ends it all the same; it
// is started again until one has hidden before it was ended.
TEST_F(ProgramEscapesTest, APreloadedLibraryThatLetsItsFileGoAndHidesInProcIsEnded) {
    startDaemon({{"sweepIntervalSeconds", 2}});
    const fs::path library = fs::path(account->home()) / "libhide.so";
    installForEveryone(NORVALE_E2E_PROC_ROOT_LIBRARY_PATH, library);
    ASSERT_EQ(::chown(library.c_str(), uid(), gid()), 0);
    constexpr int kAttempts = 8;
    int hidden = 0;
    for (int attempt = 0; attempt < kAttempts && hidden == 0; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        const fs::path marker = fs::path(account->home()) / ("hidden-" + std::to_string(attempt));
        const auto pid = programs.start(uid(), gid(), "/usr/bin/env",
                                        {"LD_PRELOAD=" + library.string(),
                                         "NORVALE_E2E_HIDDEN_MARKER=" + marker.string(), "/usr/bin/sleep", "600"});
        ASSERT_TRUE(pid);
        // Its start, or the next sweep two seconds away at most, then the grace.
        const auto end = programs.awaitEnd(*pid, std::chrono::seconds(2) + kEscapesGraceAndASecond + 1s);
        ASSERT_TRUE(end) << "sleep with the library hidden in /proc still runs\n" << recordsOf(*pid);
        ASSERT_NE(end->exitStatus, 3) << "the library could not hide, so nothing was tried";
        const auto block = guardBlockOf(*pid);
        ASSERT_TRUE(block) << recordsOf(*pid);
        EXPECT_EQ((*block)["reason_code"], "blocked_high_risk_executable");
        if (fs::exists(marker)) ++hidden;
    }
    EXPECT_EQ(hidden, 1) << "in " << kAttempts << " attempts the library never hid before the program was ended";
}

TEST_F(ProgramEscapesTest, AnInterpretersOptionsCannotHideTheChildsScriptBehindATrustedFile) {
    startDaemon();
    const std::string python = fs::canonical("/usr/bin/python3").filename().string();  // "python3.11"
    const fs::path pythonModule = fs::path("/usr/lib") / python / "os.py";
    const fs::path perlModule = "/usr/share/perl/5.36/strict.pm";
    struct Case {
        fs::path interpreter;
        std::vector<std::string> arguments;
        fs::path trusted;  // the file an option's value names
    };
    const Case cases[] = {
        {"/usr/bin/python3", {"-W", pythonModule.string(), childFile("x.py", "import time\ntime.sleep(600)\n")},
         pythonModule},
        {"/usr/bin/python3", {"-X", pythonModule.string(), childFile("y.py", "import time\ntime.sleep(600)\n")},
         pythonModule},
        {"/usr/bin/perl", {"-I", perlModule.string(), childFile("x.pl", "sleep 600;\n")}, perlModule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interpreter.string() + " " + c.arguments.front() + " " + c.arguments.back());
        if (!fs::exists(c.trusted)) {
            ADD_FAILURE() << c.trusted << " is missing on this machine";
            continue;
        }
        const auto pid = programs.start(uid(), gid(), c.interpreter, c.arguments);
        ASSERT_TRUE(pid);
        ASSERT_TRUE(programs.awaitEnd(*pid, kEscapesGraceAndASecond)) << "the child's script still runs\n" << daemon->console();
        const auto block = guardBlockOf(*pid);
        ASSERT_TRUE(block) << recordsOf(*pid);
        // The child's script lies in its home, a place it can write to.
        EXPECT_EQ((*block)["reason_code"], "blocked_user_writable_path") << block->dump();
    }
}

TEST_F(ProgramEscapesTest, InterpretersOfADebianDesktopAreJudgedByTheChildsScript) {
    startDaemon();
    struct Case {
        fs::path interpreter;
        std::string script;
        std::string contents;
    };
    const Case cases[] = {
        {"/usr/bin/node", "x.js", "setTimeout(() => {}, 600000);\n"},
        {"/usr/bin/nodejs", "y.js", "setTimeout(() => {}, 600000);\n"},
        {"/usr/bin/tclsh", "x.tcl", "after 600000\n"},
        {"/usr/bin/java", "Wait.java", "class Wait { public static void main(String[] a) throws Exception { Thread.sleep(600000); } }\n"},
        {"/usr/bin/lua5.4", "x.lua", "os.execute('sleep 600')\n"},
        {"/usr/bin/guile", "x.scm", "(sleep 600)\n"},
        {"/usr/bin/php", "x.php", "<?php sleep(600);\n"},
        {"/usr/bin/Rscript", "x.R", "Sys.sleep(600)\n"},
    };
    int judged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interpreter.string());
        if (!fs::exists(c.interpreter)) continue;  // not installed here; the guard's table knows it
        ++judged;
        const auto pid = programs.start(uid(), gid(), c.interpreter, {childFile(c.script, c.contents).string()});
        ASSERT_TRUE(pid);
        ASSERT_TRUE(programs.awaitEnd(*pid, kEscapesGraceAndASecond)) << "the child's script still runs\n" << daemon->console();
        const auto block = guardBlockOf(*pid);
        ASSERT_TRUE(block) << recordsOf(*pid);
        // The child's script lies in its home, a place it can write to.
        EXPECT_EQ((*block)["reason_code"], "blocked_user_writable_path") << block->dump();
    }
    EXPECT_GT(judged, 0) << "none of the interpreters is installed";
}

TEST_F(ProgramEscapesTest, AnAppIdentityReadFromAPlaceTheGuardBlocksExemptsNothing) {
    startDaemon();
    // The parent lets the game run from anywhere in the child's home, so the policy allows the
    // child's own bundle claiming its identity from the Downloads folder.
    const fs::path downloads = fs::path(account->home()) / "Downloads";
    const fs::path bundle = downloads / "Game.app";
    const fs::path program = bundle / "Contents/MacOS/game";
    fs::create_directories(program.parent_path());
    fs::copy_file("/usr/bin/sleep", program);
    std::ofstream(bundle / "Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.game</string>
<key>CFBundleExecutable</key><string>game</string></dict></plist>
)";
    for (const fs::path& made : {downloads, bundle, bundle / "Contents", program.parent_path(), program,
                                 bundle / "Contents/Info.plist"}) {
        ASSERT_EQ(::chown(made.c_str(), uid(), gid()), 0) << made;
    }
    fs::permissions(program, fs::perms(0755));

    const auto pid = programs.start(uid(), gid(), program, {"600"});
    ASSERT_TRUE(pid);
    const auto end = programs.awaitEnd(*pid, kEscapesGraceAndASecond);
    ASSERT_TRUE(end) << "the child's bundle still runs\n" << daemon->console();
    EXPECT_EQ(end->signal, SIGTERM) << "exit status " << end->exitStatus.value_or(-1);
    const auto block = guardBlockOf(*pid);
    ASSERT_TRUE(block) << recordsOf(*pid);
    EXPECT_EQ((*block)["reason_code"], "blocked_user_writable_path");
}

TEST_F(ProgramEscapesTest, ProgramsRunningBeforeTheDaemonStartsAreJudgedByItsFirstSweep) {
    const fs::path early = blocked / "early";
    const fs::path earlygame = allowed / "earlygame";
    installForEveryone("/usr/bin/sleep", early);
    installForEveryone("/usr/bin/sleep", earlygame);
    const auto guarded = programs.start(uid(), gid(), early, {"600"});
    const auto engined = programs.start(uid(), gid(), earlygame, {"600"});
    ASSERT_TRUE(guarded && engined);
    ASSERT_TRUE(eventually([&] { return StartedPrograms::runs(*guarded, early) && StartedPrograms::runs(*engined, earlygame); },
                           30s));

    startDaemon(Json::object(), {.awaitSweep = false});
    ASSERT_TRUE(awaitFirstSweep()) << daemon->console();
    for (const auto& [pid, what] : {std::pair{*guarded, "the program from /tmp"}, std::pair{*engined, "the blocked game"}}) {
        EXPECT_TRUE(programs.awaitEnd(pid, kEscapesGraceAndASecond)) << what << " still runs after the first sweep\n"
                                                              << daemon->console();
    }
    const auto block = guardBlockOf(*guarded);
    ASSERT_TRUE(block) << recordsOf(*guarded);
    EXPECT_EQ((*block)["reason_code"], "blocked_user_writable_path");
}

TEST_F(ProgramEscapesTest, ALauncherThatChangesToTheChildRunsAnAllowedScriptOnceAndNeverEndsIt) {
    startDaemon();
    const fs::path script = allowed / "allowed.py";
    std::ofstream(script) << "import time\ntime.sleep(1)\n";
    fs::permissions(script, fs::perms(0644));

    // Each start is setpriv changing to the child's uid and running python3 at once.
    constexpr int kStarts = 200;
    constexpr int kTogether = 10;
    std::vector<pid_t> started;
    for (int batch = 0; batch < kStarts / kTogether; ++batch) {
        std::vector<pid_t> running;
        for (int i = 0; i < kTogether; ++i) {
            const auto pid = programs.start(uid(), gid(), "/usr/bin/python3", {script.string()});
            ASSERT_TRUE(pid);
            running.push_back(*pid);
        }
        for (const pid_t pid : running) {
            const auto end = programs.awaitEnd(pid, 60s);
            ASSERT_TRUE(end) << "the script never ended\n" << daemon->console();
            EXPECT_EQ(end->exitStatus, 0) << "the allowed script " << pid << " was ended\n" << daemon->console();
            started.push_back(pid);
        }
    }

    const DiagnosticLog log = daemon->diagnosticLog();
    std::map<pid_t, int> decisions;
    const auto count = [&] {
        decisions.clear();
        for (const Json& decision : log.payloads("process_decision")) {
            if (decision.value("source", "") == "process_start") ++decisions[decision.value("process_id", pid_t{0})];
        }
        return std::ranges::all_of(started, [&](pid_t pid) { return decisions.contains(pid); });
    };
    EXPECT_TRUE(eventually(count, 60s)) << "not every start was decided\n" << daemon->console();
    // On a busy machine the process ids may come round again within the test: a pid used by two
    // of its starts has two decisions, one for each.
    std::map<pid_t, int> startsOf;
    for (const pid_t pid : started) ++startsOf[pid];
    for (const auto& [pid, starts] : startsOf) EXPECT_EQ(decisions[pid], starts) << "decisions for the starts of " << pid << "\n" << recordsOf(pid);
    for (const Json& block : log.payloads("child_execution_guard_block")) ADD_FAILURE() << block.dump();
}

}  // namespace
}  // namespace norvale::e2e
