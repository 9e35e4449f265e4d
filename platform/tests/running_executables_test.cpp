#include "norvale/platform/running_executables.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

TEST(RunningExecutablesTest, MatchesTheLastComponentOfEachProcessExecutable) {
    testing::TemporaryFolder proc;
    const auto process = [&](const std::string& pid, const std::string& executable) {
        std::filesystem::create_directories(proc.path() / pid);
        std::filesystem::create_symlink(executable, proc.path() / pid / "exe");
    };
    process("101", "/opt/norvale/EM/norvale-vantor-em");
    process("102", "/usr/bin/norvale-vantor-em-helper");
    process("103", "/usr/lib/firefox/firefox (deleted)");
    process("self", "/usr/bin/unrelated");               // not a process directory
    std::filesystem::create_directories(proc.path() / "104");  // ended: no executable to read

    EXPECT_TRUE(isExecutableRunning("norvale-vantor-em", proc.path()));
    EXPECT_TRUE(isExecutableRunning("firefox", proc.path()));  // replaced on disk since it started
    EXPECT_FALSE(isExecutableRunning("norvale-vantor", proc.path()));
    EXPECT_FALSE(isExecutableRunning("unrelated", proc.path()));
    EXPECT_FALSE(isExecutableRunning("", proc.path()));
    EXPECT_FALSE(isExecutableRunning("firefox", proc.path() / "missing"));
}

TEST(RunningExecutablesTest, FindsThisProcessOnTheRealProcFileSystem) {
    char path[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", path, sizeof path - 1), 0);
    EXPECT_TRUE(isExecutableRunning(std::filesystem::path(path).filename().string()));
}

}  // namespace
}  // namespace norvale::platform
