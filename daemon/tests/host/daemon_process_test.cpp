// The daemon executable as the supervisor and the root helper run it: its outputs, exit statuses
// and stop on a signal, with its data root and safeguards file in a temporary folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "diagnostics/vantor_beacon_state.hpp"
#include "host/host_execution_options.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "../support/child_process.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Arguments = std::vector<std::string>;
using testing::ChildProcess;

constexpr uid_t kNobody = 65534;
const std::string kUsage(HostExecutionOptions::usageText);

class DaemonProcessTest : public ::testing::Test {
protected:
    std::vector<std::string> environment() const {
        std::vector<std::string> variables = {"NORVALE_DATA_ROOT=" + (root / "data").string(),
                                              "NORVALE_VANTOR_SAFEGUARDS=" + safeguards.string()};
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
        }
        return variables;
    }

    ChildProcess::Finished run(const Arguments& arguments, std::optional<uid_t> uid = std::nullopt) const {
        ChildProcess child(NORVALE_VANTOR_MR_PATH, arguments, environment(), uid);
        EXPECT_TRUE(child.started());
        return child.finish();
    }

    testing::TemporaryDirectory root;
    fs::path safeguards = root / "data/vantor-safeguards.json";
};

TEST_F(DaemonProcessTest, HelpPrintsTheUsageExactly) {
    for (const char* help : {"--help", "-h"}) {
        const auto finished = run({help});
        EXPECT_EQ(finished.exitStatus, 0) << help;
        EXPECT_EQ(finished.out, kUsage + "\n") << help;
        EXPECT_EQ(finished.err, "") << help;
    }
}

TEST_F(DaemonProcessTest, HostOptionErrorsShowTheMessageAnEmptyLineAndTheUsage) {
    const std::vector<std::pair<Arguments, std::string>> cases = {
        {{"--run-for-seconds"}, "--run-for-seconds requires a value."},
        {{"--run-for-seconds=0"}, "--run-for-seconds must be a positive integer number of seconds."},
        {{"--run-for", "00:30"}, "--run-for must be a positive duration such as 00:00:30."},
        {{"--once", "--run-for", "00:00:30"}, "Use either --once or --run-for, not both."},
    };
    for (const auto& [arguments, message] : cases) {
        const auto finished = run(arguments);
        EXPECT_EQ(finished.exitStatus, 1) << message;
        EXPECT_EQ(finished.err, message + "\n\n" + kUsage + "\n");
        EXPECT_EQ(finished.out, "");
    }
}

TEST_F(DaemonProcessTest, AdminArgumentErrorsShowOnlyTheMessage) {
    const std::vector<std::pair<Arguments, std::string>> cases = {
        {{"--install-safeguards"}, "--install-safeguards needs one path."},
        {{"--install-safeguards", "/a", "/b"}, "--install-safeguards needs one path."},
        {{"--pair"}, "--pair needs --pairing-code."},
        {{"--pair-wait", "--pairing-code", "1"}, "--pair-wait sends no code: it waits for the last claim."},
        {{"--pair", "--code", "1"}, "Unknown --pair option --code."},
        {{"--pair", "--pairing-code"}, "--pairing-code requires a value."},
        {{"--pair", "--pairing-code", ""}, "--pairing-code is empty."},
        {{"--pair", "--pairing-code", "1", "--timeout-seconds", "1.5"}, "--timeout-seconds must be a positive integer."},
    };
    for (const auto& [arguments, message] : cases) {
        const auto finished = run(arguments);
        EXPECT_EQ(finished.exitStatus, 2) << message;
        EXPECT_EQ(finished.err, message + "\n");
        EXPECT_EQ(finished.out, "");
    }
}

TEST_F(DaemonProcessTest, AdminCommandsOfAnotherUserAnswerNotRoot) {
    // The source is readable by everyone, so only the missing rights can stop the installation.
    const fs::path source = root.write("source.json", *contracts::VantorSafeguardStore::encode({}));
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const bool asRoot = ::geteuid() == 0;
    if (!asRoot) GTEST_LOG_(INFO) << "not root: the commands run as this user";
    const std::optional<uid_t> user = asRoot ? std::optional<uid_t>(kNobody) : std::nullopt;

    auto finished = run({"--install-safeguards", source.string()}, user);
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.out, "VERDICT vantor_safeguards=not_root\n");
    finished = run({"--pair", "--pairing-code", "123456", "--api-url", "https://api.example"}, user);
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.out, "VERDICT vantor_pair=not_root\n");
    EXPECT_FALSE(fs::exists(safeguards));
}

TEST_F(DaemonProcessTest, InstallingSafeguardsGivesEachVerdict) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing safeguards needs root";

    auto finished = run({"--install-safeguards", (root / "missing.json").string()});
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_TRUE(finished.out.starts_with("VERDICT vantor_safeguards=unreadable(")) << finished.out;
    EXPECT_FALSE(fs::exists(safeguards));

    contracts::VantorSafeguardConfiguration configuration;
    configuration.watchedAccountUids = {"1001"};
    const fs::path source = root.write("source.json", *contracts::VantorSafeguardStore::encode(configuration));
    finished = run({"--install-safeguards", source.string()});
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_EQ(finished.out, "VERDICT vantor_safeguards=installed\n");
    EXPECT_EQ(contracts::VantorSafeguardStore::decode(testing::TemporaryDirectory::read(safeguards)), configuration);
    struct stat info {};
    ASSERT_EQ(::stat(safeguards.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(DaemonProcessTest, PairingSaysItIsNotAvailableInThisBuild) {
    if (::geteuid() != 0) GTEST_SKIP() << "pairing needs root";
    const auto finished = run({"--pair", "--pairing-code", "123456", "--api-url", "https://api.example"});
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.out, "VERDICT vantor_pair=failed(pairing is not available in this build)\n");
}

TEST_F(DaemonProcessTest, AStopSignalEndsTheServiceWithACleanStop) {
    const fs::path beaconFile = VantorBeaconState::defaultURL(root / "data");
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        fs::remove(beaconFile);
        ChildProcess child(NORVALE_VANTOR_MR_PATH, {}, environment());
        ASSERT_TRUE(child.started());
        // The start is counted once the signals are watched; wait for it, within a bound.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(beaconFile) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(fs::exists(beaconFile)) << "the daemon did not start";
        const auto before = contracts::coding::Json::parse(testing::TemporaryDirectory::read(beaconFile));
        EXPECT_EQ(before["cleanStop"], false);

        ASSERT_EQ(::kill(child.pid(), signalNumber), 0);
        const auto finished = child.finish();

        EXPECT_EQ(finished.exitStatus, 0) << "signal " << signalNumber << ": " << finished.err;
        EXPECT_EQ(finished.err, "");
        const auto after = contracts::coding::Json::parse(testing::TemporaryDirectory::read(beaconFile));
        EXPECT_EQ(after["cleanStop"], true);
        EXPECT_EQ(after["starts"], 1);
    }
}

}  // namespace
}  // namespace norvale::daemon
