// Where the guard draws its line, tried end to end as the child would (support/program_escapes.hpp):
// programs a child may run must keep running past the daemon's sweeps with nothing blocked, and
// what it must not run must be gone within the grace and a second of its start, with the record
// that says why. Those it may run: an app of a sandboxed-app store and its runtime's program, run
// as the store runs them; a program and a library in a trusted folder upgraded while they run; and
// trusted scripts that change folder, or their command line, after their start. Those it may not:
// its own program laid over a sandbox's, or run from an overlay of its own; the policy's blocked
// program laid over an app's; and a script or library in a folder it may write to that removes
// its own file at once.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/account_group.hpp"
#include "support/programs_a_child_may_run.hpp"
#include "support/store_installation.hpp"

// Named, not anonymous: its helpers must not meet another test file's names in a unity build.
namespace norvale::e2e::programs_a_child_may_run {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace proc_view;

constexpr const char* kUserWritable = "blocked_user_writable_path";
constexpr const char* kOutsideTrustedRoots = "blocked_outside_trusted_roots";
constexpr const char* kHighRisk = "blocked_high_risk_executable";

// A folder of the child's own.
void makeChildsFolder(const fs::path& folder, uid_t uid, gid_t gid) {
    fs::create_directory(folder);
    if (::chown(folder.c_str(), uid, gid) != 0) ADD_FAILURE() << "cannot give " << folder << " to the child";
}

TEST_F(ProgramsAChildMayRunTest, AStoreAppAndItsRuntimesProgramRunPastTheSweeps) {
    const StoreInstallation store("clock");
    ASSERT_EQ(store.error(), "");
    startDaemon({{"sweepIntervalSeconds", kSweepSeconds}});

    struct Case {
        const char* what;
        fs::path inside;  // the program as the sandbox shows it
    };
    const Case cases[] = {
        {"the app's program", store.appProgramInside()},
        {"the runtime's system program", StoreInstallation::systemProgramInside()},
    };
    std::vector<Kept> kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sandbox = programs.start(uid(), gid(), StoreInstallation::bubblewrap,
                                            store.sandboxArguments({}, {c.inside.string(), "600"}));
        ASSERT_TRUE(sandbox);
        std::optional<pid_t> running;
        std::optional<ProgramEnd> end;
        eventually(
            [&] {
                running = descendantRunning(*sandbox, c.inside.string());
                if (!running) end = programs.awaitEnd(*sandbox, 0ms);
                return running || end;
            },
            30s);
        // One that never runs fails here, and the other is still checked.
        EXPECT_TRUE(running) << "it never ran in its sandbox, or was ended at once; bubblewrap " << described(end)
                             << "\n" << childRecords();
        if (running) kept.push_back({c.what, *running});
    }
    EXPECT_TRUE(keptPastTwoSweeps(kept));
}

TEST_F(ProgramsAChildMayRunTest, WhatTheChildSlipsIntoASandboxIsEndedAtItsStart) {
    const StoreInstallation store("clock");
    ASSERT_EQ(store.error(), "");
    const fs::path home = account->home();
    const fs::path own = home / "sleep";  // the child's own program
    giveToChild("/usr/bin/sleep", own, uid(), gid());
    for (const char* layer : {"upper", "work", "merged"}) makeChildsFolder(home / layer, uid(), gid());
    const fs::path overlayRunner = allowed / "overlay-runner";
    installForEveryone(NORVALE_E2E_STORE_APP_OVERLAY_RUNNER_PATH, overlayRunner);
    const fs::path blockedByPolicy = policyBlocked / "clock";
    installForEveryone("/usr/bin/sleep", blockedByPolicy);
    startDaemon({{"sweepIntervalSeconds", kFarApartSweepSeconds}});

    struct Case {
        const char* what;
        fs::path program;
        std::vector<std::string> arguments;
        std::string appName;                    // what the daemon's records call the program
        std::vector<std::string> guardReasons;  // the reasons the guard may give for ending it
        bool policyBlocks;  // the engine's decision on the policy may say why instead
    };
    // The child's own program bound into the sandbox is found where it really lies, in its home,
    // where it may write; in its own overlay it lies nowhere the daemon can name, which is no
    // trusted place either. The policy's program is blocked by the policy wherever it is laid; a
    // guard that cannot name its place ends it as well.
    const Case cases[] = {
        {"the child's own program laid over the runtime's",
         StoreInstallation::bubblewrap,
         store.sandboxArguments({"--bind", own.string(), "/usr/bin/sleep"}, {"/usr/bin/sleep", "600"}),
         "sleep",
         {kUserWritable},
         false},
        {"the child's own program in its overlay over /usr/bin",
         overlayRunner,
         {"/usr/bin", (home / "upper").string(), (home / "work").string(), (home / "merged").string(), own.string(),
          "own-clock", "600"},
         "own-clock",
         // The file the kernel ran is the overlay's own under it, which the program's mapping (the
         // overlay's) is not: a program that maps none of its own file is high risk.
         {kUserWritable, kOutsideTrustedRoots, kHighRisk},
         false},
        {"the policy's blocked program laid over the app's",
         StoreInstallation::bubblewrap,
         store.sandboxArguments({"--ro-bind", blockedByPolicy.string(), store.appProgramInside().string()},
                                {store.appProgramInside().string(), "600"}),
         "clock",
         {kOutsideTrustedRoots},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RecordMark before = mark();
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = programs.start(uid(), gid(), c.program, c.arguments);
        ASSERT_TRUE(pid);
        const auto end = endBy(*pid, deadline);
        EXPECT_TRUE(end) << "it still runs\n" << childRecords();
        if (!end) continue;

        std::optional<Json> why;
        eventually(
            [&] {
                why = guardBlockSince(before, c.appName);
                if (!why && c.policyBlocks) why = engineBlockSince(before, c.appName);
                return why.has_value();
            },
            30s);
        EXPECT_TRUE(why) << "nothing says why it ended (" << described(end) << ")\n" << childRecords();
        // The engine's decision is a block of some kind; the guard's block names its reason.
        if (why && why->contains("reason_code")) {
            EXPECT_THAT((*why)["reason_code"].get<std::string>(), testing::AnyOfArray(c.guardReasons)) << why->dump();
        }
    }
}

TEST_F(ProgramsAChildMayRunTest, TrustedProgramsThatChangeAfterTheirStartRunPastTheSweeps) {
    // Upgrades: a program and a library in a folder of root's under /opt, replaced while they run.
    const ScratchFolder upgraded{"/opt"};
    const fs::path program = upgraded / "clockd";
    const fs::path library = upgraded / "libclock.so";
    installForEveryone("/usr/bin/sleep", program);
    installForEveryone(NORVALE_E2E_PRELOADED_LIBRARY_PATH, library);
    const fs::path lateLoader = allowed / "late-loader";
    installForEveryone(NORVALE_E2E_LATE_LOADER_PATH, lateLoader);
    // Scripts in a folder of root's under /usr/share that move once started: the Python and Perl
    // ones a moment after their start, once it has been judged, as a tool settles in; the shell
    // script at once, before its start can have been read (it reads its script from a file it
    // holds open, which tells where the script lies).
    const ScratchFolder scripts{"/usr/share"};
    writeRoots(scripts / "tool.py", "import os, time\ntime.sleep(1)\nos.chdir('/tmp')\ntime.sleep(600)\n");
    writeRoots(scripts / "tool.pl", "sleep 1;\n$0 = 'tool: waiting';\nsleep 600;\n");
    writeRoots(scripts / "run.sh", "cd /\nsleep 600\n");
    startDaemon({{"sweepIntervalSeconds", kSweepSeconds}});

    const int scriptsFolder = ::open(scripts.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ASSERT_GE(scriptsFolder, 0);
    const auto upgradedProgram = programs.start(uid(), gid(), program, {"600"});
    const auto preloaded = programs.start(uid(), gid(), "/usr/bin/env", {"LD_PRELOAD=" + library.string(), "/usr/bin/sleep", "600"});
    const auto loadedLate = programs.start(uid(), gid(), lateLoader, {library.string(), "100"});
    const auto python = programs.startIn(scriptsFolder, uid(), gid(), "/usr/bin/python3", {"./tool.py"});
    const auto perl = programs.start(uid(), gid(), "/usr/bin/perl", {(scripts / "tool.pl").string()});
    const auto shell = programs.startIn(scriptsFolder, uid(), gid(), "/usr/bin/sh", {"./run.sh"});
    ::close(scriptsFolder);
    ASSERT_TRUE(upgradedProgram && preloaded && loadedLate && python && perl && shell);

    // The upgrades come once the program runs and both others have mapped the library. One that
    // never gets there fails below, and the others are still checked.
    EXPECT_TRUE(eventually([&] { return StartedPrograms::runs(*upgradedProgram, program); }, 30s))
        << "the program never ran\n" << recordsOf(*upgradedProgram);
    for (const pid_t pid : {*preloaded, *loadedLate}) {
        EXPECT_TRUE(eventually([&] { return mapsFile(pid, library.string()); }, 30s))
            << pid << " never mapped the library\n" << recordsOf(pid);
    }
    upgrade(program, "/usr/bin/sleep");
    upgrade(library, NORVALE_E2E_PRELOADED_LIBRARY_PATH);

    struct Case {
        const char* what;
        pid_t pid;
        std::function<bool()> changed;  // whether it has come to the state the sweeps must pass over
    };
    const std::string deleted = " (deleted)";
    const Case cases[] = {
        {"a program replaced by its upgrade", *upgradedProgram,
         [&] { return exeLinkOf(*upgradedProgram) == program.string() + deleted; }},
        {"a preloaded library replaced by its upgrade", *preloaded,
         [&] { return mapsFile(*preloaded, library.string() + deleted); }},
        {"a library loaded late replaced by its upgrade", *loadedLate,
         [&] { return mapsFile(*loadedLate, library.string() + deleted); }},
        {"python3 ./tool.py, which changes to /tmp", *python, [&] { return workingFolderOf(*python) == "/tmp"; }},
        {"a Perl script that sets $0", *perl, [&] { return proc_view::commandLineOf(*perl).starts_with("tool: waiting"); }},
        {"sh ./run.sh, which changes to /", *shell, [&] { return workingFolderOf(*shell) == "/"; }},
    };
    std::vector<Kept> kept;
    for (const auto& c : cases) {
        std::optional<ProgramEnd> end;
        if (eventually([&] { return c.changed() || (end = programs.awaitEnd(c.pid, 0ms)); }, 30s) && !end) {
            kept.push_back({c.what, c.pid});
            continue;
        }
        ADD_FAILURE() << c.what << " never came to be so; it " << described(end) << "; it runs \"" << exeLinkOf(c.pid)
                      << "\" in \"" << workingFolderOf(c.pid) << "\" as \"" << proc_view::commandLineOf(c.pid) << "\"\n"
                      << recordsOf(c.pid);
    }
    EXPECT_TRUE(keptPastTwoSweeps(kept));
}

// A parent's upgrade as the child starts a program: replaced before the daemon read its start, it
// is known by the folder it lay in, which is root's. Started before the daemon, and upgraded, it
// is read for the first time once replaced; started while the daemon runs and upgraded at once,
// its start is read before or after the upgrade, as the machine goes. The same program upgraded
// in a folder where anyone may write is ended.
TEST_F(ProgramsAChildMayRunTest, ATrustedProgramReplacedBeforeItsStartIsReadRunsPastTheSweeps) {
    const ScratchFolder upgraded{"/opt"};
    const fs::path early = upgraded / "early-clockd";
    installForEveryone("/usr/bin/sleep", early);
    const auto startedEarly = programs.start(uid(), gid(), early, {"600"});
    ASSERT_TRUE(startedEarly);
    ASSERT_TRUE(eventually([&] { return StartedPrograms::runs(*startedEarly, early); }, 30s));
    upgrade(early, "/usr/bin/sleep");
    startDaemon({{"sweepIntervalSeconds", kSweepSeconds}});

    std::vector<Kept> kept{{"a program upgraded before the daemon started", *startedEarly}};
    for (int start = 1; start <= 3; ++start) {
        const fs::path program = upgraded / ("clockd-" + std::to_string(start));
        installForEveryone("/usr/bin/sleep", program);
        const auto pid = programs.start(uid(), gid(), program, {"600"});
        ASSERT_TRUE(pid);
        ASSERT_TRUE(eventually([&] { return StartedPrograms::runs(*pid, program); }, 30s));
        upgrade(program, "/usr/bin/sleep");
        kept.push_back({"a program upgraded as it started (" + program.string() + ")", *pid});
    }

    const fs::path open = blocked / "clockd";
    installForEveryone("/usr/bin/sleep", open);
    const auto deadline = Clock::now() + kEscapesGraceAndASecond;
    const auto inOpenFolder = programs.start(uid(), gid(), open, {"600"});
    ASSERT_TRUE(inOpenFolder);
    ASSERT_TRUE(eventually(
        [&] { return StartedPrograms::runs(*inOpenFolder, open) || programs.awaitEnd(*inOpenFolder, 0ms).has_value(); },
        30s));
    upgrade(open, "/usr/bin/sleep");
    EXPECT_TRUE(endBy(*inOpenFolder, deadline)) << "a program upgraded in a folder anyone may write runs on\n"
                                                << recordsOf(*inOpenFolder);
    EXPECT_TRUE(keptPastTwoSweeps(kept));
}

TEST_F(ProgramsAChildMayRunTest, CodeThatRemovesItselfFromAFolderTheChildMayWriteToIsEndedAtItsStart) {
    // One folder under /opt is the child's own; the child may write to the other through a group
    // it is in, and the script there runs with that group as its own (as `sg` starts a program),
    // so that it may remove its file.
    auto group = AccountGroup::create(account->name());
    ASSERT_TRUE(group) << group.error();
    const ScratchFolder owned{"/opt"};
    ASSERT_EQ(::chown(owned.path().c_str(), uid(), gid()), 0);
    const ScratchFolder shared{"/opt"};
    ASSERT_EQ(::chown(shared.path().c_str(), 0, (*group)->gid()), 0);
    ASSERT_EQ(::chmod(shared.path().c_str(), 02775), 0);
    const fs::path library = owned / "libvanish.so";
    giveToChild(NORVALE_E2E_STORE_APP_SELF_REMOVING_LIBRARY_PATH, library, uid(), gid());
    startDaemon({{"sweepIntervalSeconds", kFarApartSweepSeconds}});

    struct Case {
        const char* what;
        fs::path script;  // none for the library
        std::string contents;
        fs::path program;
        std::vector<std::string> arguments;
        bool withGroup;  // runs with the group as its own
        const char* reason;
    };
    // The scripts lie where the child may write; a library from there makes the system program
    // it is loaded into run the child's code, which is high risk.
    const Case cases[] = {
        {"a shell script in the child's folder", owned / "vanish.sh", "rm -f \"$0\"\nsleep 600\n", "/usr/bin/sh",
         {(owned / "vanish.sh").string()}, false, kUserWritable},
        {"a Perl script in the child's folder", owned / "vanish.pl", "unlink $0;\nsleep 600;\n", "/usr/bin/perl",
         {(owned / "vanish.pl").string()}, false, kUserWritable},
        {"a Python script in its group's folder", shared / "vanish.py",
         "import os, sys, time\nos.remove(sys.argv[0])\ntime.sleep(600)\n", "/usr/bin/python3",
         {(shared / "vanish.py").string()}, true, kUserWritable},
        {"a library in the child's folder preloaded into a system program", {}, {}, "/usr/bin/env",
         {"LD_PRELOAD=" + library.string(), "/usr/bin/sleep", "600"}, false, kHighRisk},
    };
    for (const auto& c : cases) {
        if (!c.script.empty()) {
            { std::ofstream(c.script) << c.contents; }
            ASSERT_EQ(::chown(c.script.c_str(), uid(), gid()), 0);
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = programs.start(uid(), c.withGroup ? (*group)->gid() : gid(), c.program, c.arguments);
        ASSERT_TRUE(pid);
        const auto end = endBy(*pid, deadline);
        EXPECT_TRUE(end) << "it still runs\n" << recordsOf(*pid);
        if (!end) continue;
        const auto block = guardBlockOf(*pid);
        EXPECT_TRUE(block) << "nothing says why it ended (" << described(end) << ")\n" << recordsOf(*pid);
        if (block) {
            EXPECT_EQ((*block)["reason_code"], c.reason) << block->dump();
        }
    }
}

}  // namespace norvale::e2e::programs_a_child_may_run
