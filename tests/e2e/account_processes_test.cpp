// The tests' own clean-up of a child account: every process of it is found and ended, also one
// that /proc shows as a zombie because only its first thread has left.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/account_processes.hpp"
#include "support/child_account.hpp"
#include "support/eventually.hpp"
#include "support/started_programs.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;

TEST(AccountProcesses, AProgramWhoseFirstThreadHasLeftIsFoundAndEnded) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account";
    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    StartedPrograms programs;
    const auto pid = programs.start(uid, (*account)->gid(), NORVALE_E2E_LONE_THREAD_PATH);
    ASSERT_TRUE(pid);
    const std::string status = "/proc/" + std::to_string(*pid) + "/status";
    ASSERT_TRUE(eventually([&] { return procFileText(status).find("State:\tZ") != std::string::npos; }, 10s))
        << "its first thread never left";

    const auto found = processesOf(uid);
    EXPECT_NE(std::ranges::find(found, *pid), found.end()) << "its second thread still runs";
    endEveryProcessOf(uid);
    EXPECT_TRUE(programs.awaitEnd(*pid, 10s)) << "it still runs";
}

}  // namespace
}  // namespace norvale::e2e
