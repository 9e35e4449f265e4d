// What a child's family runs on the child's account must keep running while the guard ends the
// child's own programs beside it (support/family_programs.hpp). The family's programs run as a
// child runs them: a system Python module; a parent's shell script run by sh and by bash; a shell
// of the child's own fed commands through a pipe; a parent's Python script that changes folder and
// forks a worker, and one that daemonises; a parent's launcher whose library path names a folder
// that is not there; a store app in its sandbox; a program upgraded while it runs; a static, a
// static-pie and a packed program; a program in /usr/local/bin; and a real Chromium with its
// sandbox. Each must run on past two sweeps, across a restart of the daemon and past two sweeps
// more, as the very same processes, with no record of a block; the child's own Python and shell
// scripts and its copy of a system program, started once the family's programs run, must be gone
// within the grace and a second, each with the guard's record of why.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/unique_fd.hpp"
#include "support/chromium_browser.hpp"
#include "support/family_programs.hpp"
#include "support/store_installation.hpp"

// Named, not anonymous: its helpers must not meet another test file's names in a unity build.
namespace norvale::e2e::family_programs {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace proc_view;

// The same loop for the family's script and the child's own: only where each lies differs.
constexpr const char* kLoopingScript = "while :; do sleep 1; done\n";

// Settles in a moment after its start, as a tool does, then moves to a folder anyone may write to
// (where its relative name leads nowhere) and forks its worker there.
constexpr const char* kWorkerScript =
    "import multiprocessing, os, time\n"
    "\n"
    "def work():\n"
    "    while True:\n"
    "        time.sleep(1)\n"
    "\n"
    "if __name__ == '__main__':\n"
    "    time.sleep(1)\n"
    "    os.chdir('/tmp')\n"
    "    worker = multiprocessing.Process(target=work)\n"
    "    worker.start()\n"
    "    worker.join()\n";

constexpr const char* kDaemonisingScript =
    "import os, time\n"
    "if os.fork():\n"
    "    os._exit(0)\n"
    "os.setsid()\n"
    "if os.fork():\n"
    "    os._exit(0)\n"
    "os.chdir('/')\n"
    "while True:\n"
    "    time.sleep(1)\n";

// An app's launcher: its own libraries first, from lib/ and lib64/ (the app has no lib64/).
constexpr const char* kLauncherScript =
    "#!/bin/sh\n"
    "here=${0%/*}\n"
    "LD_LIBRARY_PATH=\"$here/lib:$here/lib64\"\n"
    "export LD_LIBRARY_PATH\n"
    "\"$here/bin/clock\" 600\n";

constexpr const char* kUserWritable = "blocked_user_writable_path";

// What a process of Chromium is, from its command line: its "--type=", else the browser or its
// crash handler.
std::string chromiumRole(pid_t pid) {
    const std::string line = commandLineOf(pid);
    const auto type = line.find("--type=");
    if (type == std::string::npos) return exeLinkOf(pid).ends_with("crashpad_handler") ? "crash handler" : "browser";
    const auto end = line.find(' ', type);
    return line.substr(type + 7, end == std::string::npos ? std::string::npos : end - type - 7);
}

// Chromium's processes come over a few seconds: it has settled once a page's renderer runs and
// none of the child's processes of Chromium has come or gone for two seconds.
class ChromiumSettling {
public:
    explicit ChromiumSettling(uid_t uid) : uid_(uid) {}

    std::vector<FamilyPart> operator()(pid_t) {
        const std::vector<pid_t> running =
            processesOfThat(uid_, [](pid_t pid) { return exeLinkOf(pid).starts_with("/usr/lib/chromium/"); });
        const std::set<pid_t> now(running.begin(), running.end());
        if (now != seen_) {
            seen_ = now;
            since_ = std::chrono::steady_clock::now();
            return {};
        }
        bool renderer = false;
        std::vector<FamilyPart> parts;
        for (const pid_t pid : now) {
            renderer = renderer || chromiumRole(pid) == "renderer";
            parts.push_back({": its " + chromiumRole(pid), pid});
        }
        return settledWhen(renderer && std::chrono::steady_clock::now() - since_ >= 2s, parts);
    }

private:
    uid_t uid_;
    std::set<pid_t> seen_;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

TEST_F(FamilyProgramsTest, TheFamilysProgramsRunOnWhileTheChildsOwnAreEndedAndAcrossARestart) {
    const fs::path python = fs::canonical("/usr/bin/python3");  // "/usr/bin/python3.11"
    const fs::path dash = fs::canonical("/usr/bin/sh");
    const fs::path bash = "/usr/bin/bash";
    const auto chromium = browser::testing::findChromium();

    // The parent's programs and scripts, root's under /opt; the shell's feeder, a program of ours,
    // among the system's.
    const ScratchFolder parents{"/opt"};
    writeRoots(parents / "family.sh", kLoopingScript);
    writeRoots(parents / "worker.py", kWorkerScript);
    writeRoots(parents / "daemon.py", kDaemonisingScript);
    const fs::path app = parents / "app";
    for (const fs::path& folder : {app, app / "bin", app / "lib"}) {
        fs::create_directory(folder);
        openToEveryone(folder);
    }
    writeRoots(app / "launch", kLauncherScript);
    openToEveryone(app / "launch");
    installForEveryone("/usr/bin/sleep", app / "bin/clock");
    installForEveryone("/usr/bin/sleep", parents / "clockd");
    installForEveryone(NORVALE_E2E_FAMILY_STATIC_PATH, parents / "static");
    installForEveryone(NORVALE_E2E_FAMILY_STATIC_PIE_PATH, parents / "static-pie");
    installForEveryone(NORVALE_E2E_FAMILY_PACKED_PATH, parents / "packed");
    const ScratchFolder system{"/usr/lib"};
    installForEveryone(NORVALE_E2E_FAMILY_SHELL_FEEDER_PATH, system / "shell-feeder");
    const PlacedProgram local("/usr/local/bin", "/usr/bin/sleep");
    const StoreInstallation store("clock");
    ASSERT_EQ(store.error(), "");
    // The child's own.
    const fs::path home = account->home();
    const fs::path gameScript = childFile("game.sh", kLoopingScript);
    const fs::path gamePython = childFile("game.py", "import time\ntime.sleep(600)\n");
    giveToChild("/usr/bin/sleep", home / "game", uid(), gid());

    startDaemon({{"sweepIntervalSeconds", kSweepSeconds}});
    if (HasFatalFailure()) return;

    // Everything starts in a folder of the system's: python looks a module up in its working
    // folder first.
    const platform::UniqueFd systemFolder(::open("/usr/share", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(systemFolder);
    const int in = systemFolder.get();
    const platform::UniqueFd parentsFolderHeld(::open(parents.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parentsFolderHeld);
    const int parentsFolder = parentsFolderHeld.get();

    bool upgraded = false;
    std::vector<FamilyProgram> family = {
        {"python3 -m http.server (a system module)",
         programs.startIn(in, uid(), gid(), "/usr/bin/python3", {"-m", "http.server", "0", "--bind", "127.0.0.1"}),
         [&](pid_t pid) { return settledWhen(StartedPrograms::runs(pid, python), {{"", pid}}); }},
        {"sh " + (parents / "family.sh").string(),
         programs.startIn(in, uid(), gid(), "/usr/bin/sh", {(parents / "family.sh").string()}),
         [&](pid_t pid) { return settledWhen(StartedPrograms::runs(pid, dash), {{"", pid}}); }},
        {"bash " + (parents / "family.sh").string(),
         programs.startIn(in, uid(), gid(), bash, {(parents / "family.sh").string()}),
         [&](pid_t pid) { return settledWhen(StartedPrograms::runs(pid, bash), {{"", pid}}); }},
        {"bash -i fed through a pipe by a system program",
         programs.startIn(in, uid(), gid(), system / "shell-feeder", {bash.string(), "-i"}),
         [&](pid_t pid) {
             const auto shell = descendantRunning(pid, bash.string());
             return settledWhen(shell.has_value(), {{": its feeder", pid}, {": the shell", shell.value_or(0)}});
         }},
        {"python3 ./worker.py from " + parents.path().string() + ", moved to /tmp",
         programs.startIn(parentsFolder, uid(), gid(), "/usr/bin/python3", {"./worker.py"}),
         [&](pid_t pid) {
             const auto worker = descendantRunning(pid, python.string());
             return settledWhen(worker && workingFolderOf(pid) == "/tmp", {{"", pid}, {": its worker", worker.value_or(0)}});
         }},
        {"python3 " + (parents / "daemon.py").string() + ", daemonised",
         programs.startIn(in, uid(), gid(), "/usr/bin/python3", {(parents / "daemon.py").string()}),
         [&](pid_t pid) {
             std::vector<FamilyPart> daemonised;
             if (!programs.awaitEnd(pid, 0ms)) return daemonised;
             for (const pid_t found : processesOfThat(uid(), [&](pid_t candidate) {
                      return commandLineOf(candidate).find((parents / "daemon.py").string()) != std::string::npos &&
                             workingFolderOf(candidate) == "/";
                  })) {
                 daemonised.push_back({"", found});
             }
             return daemonised;
         },
         true},
        {(app / "launch").string() + " with a library folder that is not there",
         programs.startIn(in, uid(), gid(), app / "launch"),
         [&](pid_t pid) {
             const auto program = descendantRunning(pid, (app / "bin/clock").string());
             return settledWhen(program.has_value(), {{": the launcher", pid}, {": its program", program.value_or(0)}});
         }},
        {"a store app in its sandbox",
         programs.startIn(in, uid(), gid(), StoreInstallation::bubblewrap,
                          store.sandboxArguments({}, {store.appProgramInside().string(), "600"})),
         [&](pid_t pid) {
             const auto inside = descendantRunning(pid, store.appProgramInside().string());
             return settledWhen(inside.has_value(), {{": bubblewrap", pid}, {": the app", inside.value_or(0)}});
         }},
        {(parents / "clockd").string() + ", upgraded while it runs",
         programs.startIn(in, uid(), gid(), parents / "clockd", {"600"}),
         [&](pid_t pid) {
             // The upgrade comes once its start has been judged.
             if (!upgraded && StartedPrograms::runs(pid, parents / "clockd") && startJudged(pid)) {
                 upgrade(parents / "clockd", "/usr/bin/sleep");
                 upgraded = true;
             }
             return settledWhen(exeLinkOf(pid) == (parents / "clockd").string() + " (deleted)", {{"", pid}});
         }},
        {"a static program", programs.startIn(in, uid(), gid(), parents / "static"),
         [&](pid_t pid) { return settledWhen(StartedPrograms::runs(pid, parents / "static"), {{"", pid}}); }},
        {"a static-pie program", programs.startIn(in, uid(), gid(), parents / "static-pie"),
         [&](pid_t pid) { return settledWhen(StartedPrograms::runs(pid, parents / "static-pie"), {{"", pid}}); }},
        {"a packed program, run from memory", programs.startIn(in, uid(), gid(), parents / "packed"),
         [&](pid_t pid) {
             const bool fromMemory = StartedPrograms::runs(pid, parents / "packed") &&
                                     !mapsFile(pid, (parents / "packed").string());
             return settledWhen(fromMemory, {{"", pid}});
         }},
        {local.path().string(), programs.startIn(in, uid(), gid(), local.path(), {"600"}),
         [&](pid_t pid) { return settledWhen(StartedPrograms::runs(pid, local.path()), {{"", pid}}); }},
    };
    if (chromium) {
        family.push_back({"chromium with its sandbox",
                          programs.startIn(in, uid(), gid(), "/usr/bin/env",
                                           {"HOME=" + home.string(), chromium->string(), "--headless", "--disable-gpu",
                                            "--no-first-run", "about:blank"}),
                          ChromiumSettling(uid())});
    } else {
        std::printf("chromium is not installed: its case is left out\n");
    }
    keepOnceSettled(family, 30s);

    // The child's own programs, started beside the family's, are ended at their start.
    struct Own {
        std::string what;
        fs::path program;
        std::vector<std::string> arguments;
    };
    const Own owns[] = {
        {"python3 ~/game.py", "/usr/bin/python3", {gamePython.string()}},
        {"sh ~/game.sh", "/usr/bin/sh", {gameScript.string()}},
        {"bash ~/game.sh", bash, {gameScript.string()}},
        {"~/game, a copy of a system program", home / "game", {"600"}},
    };
    const auto deadline = Clock::now() + kEscapesGraceAndASecond;
    std::vector<std::optional<pid_t>> ownPids;
    for (const Own& own : owns) {
        ownPids.push_back(programs.startIn(in, uid(), gid(), own.program, own.arguments));
        if (ownPids.back()) expectEnded(*ownPids.back());
    }
    for (std::size_t i = 0; i < std::size(owns); ++i) {
        SCOPED_TRACE(owns[i].what);
        ASSERT_TRUE(ownPids[i]);
        const pid_t pid = *ownPids[i];
        const auto end = endBy(pid, deadline);
        EXPECT_TRUE(end) << "it still runs\n" << recordsOf(pid);
        if (!end) continue;
        const auto block = guardBlockOf(pid);
        EXPECT_TRUE(block) << "nothing says why it ended (" << described(end) << ")\n" << recordsOf(pid);
        if (block) {
            EXPECT_EQ(block->value("reason_code", ""), kUserWritable) << block->dump();
        }
    }

    EXPECT_TRUE(awaitTwoSweepsOverWhatRunsNow());
    EXPECT_TRUE(familyRunsUnblocked()) << "after two sweeps";
    ASSERT_TRUE(restartDaemon());
    EXPECT_TRUE(familyRunsUnblocked()) << "after the restart";
    EXPECT_TRUE(awaitTwoSweepsOverWhatRunsNow());
    EXPECT_TRUE(familyRunsUnblocked()) << "after two sweeps of the new daemon";
}

}  // namespace norvale::e2e::family_programs
