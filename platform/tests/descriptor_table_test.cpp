#include "norvale/platform/descriptor_table.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

// The slots of this process's table of open files, as the kernel shows them.
int tableSize() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("FDSize:", 0) == 0) return std::stoi(line.substr(7));
    }
    return -1;
}

// The numbers of this process's open descriptors.
std::set<std::string> openDescriptors() {
    std::set<std::string> numbers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        numbers.insert(entry.path().filename().string());
    }
    return numbers;
}

// Runs `check` in a forked child, whose table is its own; its exit code says what failed.
int inChild(int (*check)()) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(check());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(DescriptorTable, IsSizedForTheRoomAskedAndLeavesNoDescriptorOpen) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 4096) GTEST_SKIP() << "open files are limited below 4096";
    EXPECT_EQ(inChild([] {
                  rlimit raised{};
                  ::getrlimit(RLIMIT_NOFILE, &raised);
                  raised.rlim_cur = raised.rlim_max;
                  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return 10;
                  const auto before = openDescriptors();
                  if (!reserveDescriptorTable(4096)) return 1;
                  if (tableSize() < 4096) return 2;
                  return openDescriptors() == before ? 0 : 3;  // nothing was left open
              }),
              0);
}

TEST(DescriptorTable, AsksNoMoreThanTheLimitOfOpenFiles) {
    EXPECT_EQ(inChild([] {
                  rlimit limit{200, 200};
                  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
                  if (!reserveDescriptorTable(4096)) return 1;
                  return tableSize() >= 200 ? 0 : 2;
              }),
              0);
}

TEST(DescriptorTable, RaisesTheSoftLimitOfOpenFilesToTheHardOne) {
    rlimit hard{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &hard), 0);
    if (hard.rlim_max != RLIM_INFINITY && hard.rlim_max <= 1024) GTEST_SKIP() << "open files are limited to 1024";
    EXPECT_EQ(inChild([] {
                  rlimit limit{};
                  ::getrlimit(RLIMIT_NOFILE, &limit);
                  limit.rlim_cur = 1024;
                  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
                  if (!raiseOpenFileLimit()) return 1;
                  rlimit now{};
                  ::getrlimit(RLIMIT_NOFILE, &now);
                  return now.rlim_cur == limit.rlim_max && now.rlim_max == limit.rlim_max ? 0 : 2;
              }),
              0);
}

}  // namespace
}  // namespace norvale::platform
