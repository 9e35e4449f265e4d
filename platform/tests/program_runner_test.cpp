#include "norvale/platform/program_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stop_token>
#include <thread>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;

class ProgramRunnerTest : public ::testing::Test {
protected:
    std::filesystem::path script(const std::string& name, const std::string& body, bool executable = true) {
        const auto path = folder.write(name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, executable ? std::filesystem::perms::owner_all
                                                      : std::filesystem::perms::owner_read);
        return path;
    }

    static std::string firstLine(const std::filesystem::path& file) {
        std::string line;
        std::getline(std::ifstream(file) >> std::ws, line);
        return line;
    }

    // Whether process `pid` ends (is gone, or a zombie waiting for its new parent); the bound only
    // keeps a survivor from hanging the test.
    static bool ends(const std::string& pid) {
        const auto alive = [&] {
            std::ifstream stat("/proc/" + pid + "/stat");
            std::string number, name, state;
            if (!(stat >> number >> name >> state)) return false;
            return state != "Z" && state != "X";
        };
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return !alive();
    }

    TemporaryFolder folder;
    SpawningProgramRunner runner;
};

TEST_F(ProgramRunnerTest, ReportsTheExitStatus) {
    struct Case {
        int status;
        bool succeeded;
    };
    for (const Case c : {Case{0, true}, Case{3, false}, Case{255, false}}) {
        const auto end = runner.run(script("exit", "exit " + std::to_string(c.status) + "\n"), {}, 10s);
        ASSERT_TRUE(end.has_value()) << end.error().message;
        EXPECT_EQ(end->exitStatus, c.status);
        EXPECT_EQ(end->signal, std::nullopt);
        EXPECT_FALSE(end->timedOut);
        EXPECT_EQ(end->succeeded(), c.succeeded);
    }
}

TEST_F(ProgramRunnerTest, PassesTheArgumentsAsTheyAreWithTheOutputGoingNowhere) {
    // A descriptor that would leak into every child unless the runner closes it.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    const auto out = folder / "out";
    const auto tool = script("record",
                             "out=\"$1\"\n"
                             "shift\n"
                             "printf '%s\\n' \"$@\" > \"$out.args\"\n"
                             "stdout=$(readlink /proc/$$/fd/1)\n"
                             "stderr=$(readlink /proc/$$/fd/2)\n"
                             "echo \"$stdout\" > \"$out.stdout\"\n"
                             "echo \"$stderr\" > \"$out.stderr\"\n"
                             "if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo open; else echo closed; fi"
                             " > \"$out.leaked\"\n"
                             "echo to-the-void\n");
    const auto end = runner.run(tool, {out.string(), "terminate-user", "1001", "$(touch x) ; a b"}, 10s);
    ::close(leaky);

    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->succeeded());
    EXPECT_EQ(TemporaryFolder::read(folder / "out.args"), "terminate-user\n1001\n$(touch x) ; a b\n");
    EXPECT_EQ(firstLine(folder / "out.stdout"), "/dev/null");
    EXPECT_EQ(firstLine(folder / "out.stderr"), "/dev/null");
    EXPECT_EQ(firstLine(folder / "out.leaked"), "closed");
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

TEST_F(ProgramRunnerTest, AProgramThatCannotStartIsASpawnError) {
    const auto missing = runner.run(folder / "no-such-tool", {"terminate-user", "1001"}, 10s);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "spawn_failed");
    EXPECT_EQ(missing.error().message, "No such file or directory");

    if (::geteuid() != 0) {  // root may run a file without execute bits only when some x bit is set
        const auto notExecutable = runner.run(script("plain", "exit 0\n", false), {}, 10s);
        ASSERT_FALSE(notExecutable.has_value());
        EXPECT_EQ(notExecutable.error().code, "spawn_failed");
    }
}

TEST_F(ProgramRunnerTest, AHangingProgramIsKilledWithEverythingItStartedAtTheLimit) {
    const auto tool = script("hang",
                             "sleep 300 &\n"
                             "echo $! > \"" + (folder / "helper.pid").string() + "\"\n"
                             "wait\n");
    const auto started = std::chrono::steady_clock::now();
    const auto end = runner.run(tool, {}, 300ms);
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->timedOut);
    EXPECT_EQ(end->signal, SIGKILL);
    EXPECT_EQ(end->exitStatus, std::nullopt);
    EXPECT_FALSE(end->succeeded());
    EXPECT_LT(took, 30s);

    // The helper the tool started dies with it.
    const std::string helper = firstLine(folder / "helper.pid");
    ASSERT_FALSE(helper.empty());
    EXPECT_TRUE(ends(helper));
}

TEST_F(ProgramRunnerTest, AStopEndsTheProgramWithEverythingItStartedBeforeTheLimit) {
    // The limit is far off: a run that ends by the limit says so (timedOut), a stopped one does not.
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped before the start" : "stopped while it runs");
        const auto helperPid = folder / (stopFirst ? "first.pid" : "during.pid");
        const auto tool = script("hang",
                                 "sleep 300 &\n"
                                 "echo $! > \"" + helperPid.string() + ".part\"\n"
                                 "mv \"" + helperPid.string() + ".part\" \"" + helperPid.string() + "\"\n"
                                 "wait\n");
        std::stop_source stop;
        if (stopFirst) stop.request_stop();
        std::jthread stopper([&](std::stop_token cancelled) {
            while (!std::filesystem::exists(helperPid) && !cancelled.stop_requested()) std::this_thread::sleep_for(1ms);
            stop.request_stop();
        });

        const auto end = runner.run(tool, {}, 60s, stop.get_token());
        stopper.request_stop();

        ASSERT_TRUE(end.has_value());
        EXPECT_FALSE(end->timedOut);
        EXPECT_EQ(end->signal, SIGKILL);
        EXPECT_FALSE(end->succeeded());
        if (stopFirst) continue;  // killed before it could start anything

        // The helper the tool started dies with it.
        const std::string helper = firstLine(helperPid);
        ASSERT_FALSE(helper.empty());
        EXPECT_TRUE(ends(helper));
    }
}

}  // namespace
}  // namespace norvale::platform
