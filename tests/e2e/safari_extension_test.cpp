// The Safari extension's way to the daemon end to end: the real daemon on a policy that blocks one
// site for a real child account, and the extension's stand-in driver run as that child. A visit
// to the blocked site comes back as a verdict frame through the daemon's web-filter service; an
// activity report, which that service does not take, comes back as an empty reply.
//
// The driver is started through this test program, run again as the child with the arguments
// below: it then puts the driver's input and output on the given files, names the daemon's socket
// in the environment, and becomes the driver before any test runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_web_filter.hpp"
#include "support/daemon_under_test.hpp"
#include "support/started_programs.hpp"

namespace norvale::e2e::safari_extension_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view driverSwitch = "--safari-extension-driver";

// Driver mode: <program> --safari-extension-driver <socket> <input file> <output file> <driver>.
int becomeDriver(const std::vector<std::string>& arguments) {
    if (arguments.size() != 6) return 2;
    const int input = ::open(arguments[3].c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open(arguments[4].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (input < 0 || output < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0) return 3;
    const std::string socket = "NORVALE_VANTOR_SOCKET=" + arguments[2];
    char* argv[] = {const_cast<char*>(arguments[5].c_str()), nullptr};
    char* envp[] = {const_cast<char*>(socket.c_str()), nullptr};
    ::execve(argv[0], argv, envp);
    const std::string why = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, why.data(), why.size());
    return 4;
}

// Runs before the tests: in driver mode the program never reaches them.
const bool driverModeChecked = [] {
    const std::vector<std::string> arguments = ownCommandLine();
    if (arguments.size() > 1 && arguments[1] == driverSwitch) ::_exit(becomeDriver(arguments));
    return true;
}();

TEST(SafariExtensionTest, TheDriverAsAChildGetsVerdictFramesForAVisitAndNothingForActivity) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon watching it";
    ASSERT_TRUE(driverModeChecked);

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();

    // The test program runs from the build folder, which the execution guard must let the child
    // use; the driver runs as a copy in a folder the child may pass through, since the build folder
    // may lie where it cannot (root's home).
    const fs::path self = fs::read_symlink("/proc/self/exe");
    platform::testing::TemporaryFolder programs;
    openForPassage(programs.path());
    const fs::path driver = programs / "NorvaleLumiskSafariExtension";
    installForEveryone(NORVALE_LUMISK_SAFARI_EXTENSION_PATH, driver);
    const Json monitoring = {{"childExecutionAllowedPathPrefixes",
                              Json::array({self.parent_path().string() + "/", driver.parent_path().string() + "/"})}};
    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .monitoring = monitoring,
                                          .policyBundle = blockedSitePolicy(uid, "safari-extension"),
                                          .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Lumisk XPC listener resumed.", 60s)) << vantor.console();
    const fs::path folder = vantor.dataRoot().parent_path();
    openForPassage(folder);
    openForPassage(folder / "run");

    platform::testing::TemporaryFolder files;
    openForPassage(files.path());
    files.write("in.txt",
                R"({"type":"web_visit","host":"Blocked.Example","registrable_domain":"blocked.example"})"
                "\n"
                R"({"type":"web_activity","pools":[{"host":"other.example"}]})"
                "\n");
    files.write("out.txt", "");
    ::chmod((files / "in.txt").c_str(), 0644);
    ASSERT_EQ(::chown((files / "out.txt").c_str(), uid, (*account)->gid()), 0);

    {
        StartedPrograms started;
        const auto pid = started.start(uid, (*account)->gid(), self,
                                       {std::string(driverSwitch), (folder / "run/vantor.sock").string(),
                                        (files / "in.txt").string(), (files / "out.txt").string(), driver.string()});
        ASSERT_TRUE(pid);
        const auto end = started.awaitEnd(*pid, 60s);
        ASSERT_TRUE(end && end->exitStatus) << vantor.console();
        EXPECT_EQ(*end->exitStatus, 0) << vantor.console();
    }

    std::istringstream out(platform::testing::TemporaryFolder::read(files / "out.txt"));
    std::vector<Json> replies;
    for (std::string line; std::getline(out, line);) replies.push_back(Json::parse(line));
    ASSERT_EQ(replies.size(), 2u) << vantor.console();
    ASSERT_EQ(replies[0]["messages"].size(), 1u) << replies[0].dump() << "\n" << vantor.console();
    const Json& frame = replies[0]["messages"][0];
    EXPECT_EQ(frame["type"], "verdict");
    EXPECT_EQ(frame["host"], "blocked.example");
    EXPECT_EQ(frame["action"], "soft_block");
    EXPECT_EQ(frame["tracking_key"], "web:domain:blocked.example");
    EXPECT_EQ(replies[1], (Json{{"messages", Json::array()}}));
    // The refusal names the child.
    EXPECT_NE(vantor.console().find("Rejected Lumisk XPC command 'web_activity' from uid " + std::to_string(uid)),
              std::string::npos)
        << vantor.console();

    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
}

}  // namespace
}  // namespace norvale::e2e::safari_extension_test
