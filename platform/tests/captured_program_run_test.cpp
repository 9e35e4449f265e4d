#include "norvale/platform/captured_program_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace norvale::platform {
namespace {

using namespace std::chrono_literals;

std::expected<CapturedRun, SpawnError> shell(const std::string& script,
                                             std::optional<std::chrono::milliseconds> limit = {}) {
    return runCapturingOutput("/bin/sh", {"-c", script}, limit);
}

TEST(CapturedProgramRun, OutputAndErrorShareOnePipeInTheOrderWritten) {
    const auto run = shell("printf one; printf two >&2; printf three; exit 3");
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(run->output, "onetwothree");
    EXPECT_EQ(run->end.exitStatus, 3);
    EXPECT_FALSE(run->end.timedOut);
}

TEST(CapturedProgramRun, ArgumentsArriveByteForByteWithoutAShell) {
    const std::vector<std::string> words = {"two  spaces", "it's", "back\\slash", "line\nbreak", "-n", "\xff\xfe", ""};
    std::vector<std::string> arguments = {"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const auto run = runCapturingOutput("/bin/sh", arguments);
    ASSERT_TRUE(run.has_value());
    std::string expected;
    for (const auto& word : words) expected += "[" + word + "]";
    EXPECT_EQ(run->output, expected);
}

TEST(CapturedProgramRun, ManyMegabytesOfOutputDoNotBlockTheProgram) {
    const auto run = shell("head -c 4194304 /dev/zero; head -c 1048576 /dev/zero >&2", 60s);
    ASSERT_TRUE(run.has_value());
    EXPECT_FALSE(run->end.timedOut);
    EXPECT_EQ(run->end.exitStatus, 0);
    EXPECT_EQ(run->output.size(), 5u * 1024 * 1024);
}

TEST(CapturedProgramRun, AMissingProgramIsASpawnErrorWithTheSystemsDescription) {
    const auto run = runCapturingOutput("/nonexistent/norvale-no-such-tool", {});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().code, "spawn_failed");
    EXPECT_EQ(run.error().message, "No such file or directory");
}

TEST(CapturedProgramRun, NoDescriptorOfTheCallerReachesTheProgramAndInputIsEmpty) {
    // A descriptor without close-on-exec, as a library of the caller might leave one.
    const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 57);
    ASSERT_GE(leaked, 57);
    const auto run = shell("if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                           " ]; then echo open; else echo closed; fi; readlink /proc/$$/fd/0; cat");
    ::close(leaked);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->output, "closed\n/dev/null\n");
}

TEST(CapturedProgramRun, AProgramStillRunningAtTheLimitIsKilledAndWhatItWroteKept) {
    const auto run = shell("printf started; exec sleep 30", 1s);
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->end.timedOut);
    EXPECT_EQ(run->end.signal, SIGKILL);
    EXPECT_EQ(run->output, "started");
}

TEST(CapturedProgramRun, ABackgroundChildHoldingThePipeIsEndedAtTheLimit) {
    const auto run = shell("printf parent-done; sleep 30 &", 1s);
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->end.timedOut);
    EXPECT_EQ(run->output, "parent-done");
}

}  // namespace
}  // namespace norvale::platform
