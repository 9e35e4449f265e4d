#include "state/state_directory_security_initializer.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "../support/immutable_flag.hpp"
#include "../support/temporary_directory.hpp"
#include "diagnostics/diagnostic_style.hpp"
#include "norvale/platform/system_log.hpp"
#include "state_test_support.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using Report = StateDirectorySecurityInitializer::Report;
using testing::entryStatus;
using testing::pathsUnder;
using testing::TemporaryDirectory;

// Runs `work` in a child process that has given up root for `uid`; answers what `work` returned.
std::string runAsUser(uid_t uid, const std::function<std::string()>& work) {
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const std::string answer = work();
        (void)!::write(channel[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

class StateDirectoryHardeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root to own the state directory";
    }

    Report secure(bool isRoot = true) { return initializer.secure(paths, isRoot); }

    mode_t modeOf(const fs::path& path) const { return entryStatus(path)->st_mode & 07777; }

    TemporaryDirectory scratch;
    fs::path dataRoot = scratch / "Application Support/Norvale";
    DaemonPaths paths = pathsUnder(dataRoot);
    std::string state = (dataRoot / "state").string();
    platform::CapturingLogSink logs;
    StateDirectorySecurityInitializer initializer{&logs};
};

TEST_F(StateDirectoryHardeningTest, CreatesThenFindsItCorrect) {
    EXPECT_EQ(secure(), (Report{.outcome = "created", .path = state, .mode = "0700", .ownerUid = 0}));
    EXPECT_EQ(modeOf(dataRoot), 0755u);
    EXPECT_EQ(entryStatus(dataRoot)->st_uid, 0u);
    EXPECT_EQ(entryStatus(state)->st_gid, 0u);

    EXPECT_EQ(secure(), (Report{.outcome = "already_correct",
                                .path = state,
                                .mode = "0700",
                                .previousMode = "0700",
                                .ownerUid = 0,
                                .previousOwnerUid = 0}));
    EXPECT_EQ(logs.messages("state-security").back(), "Monitor state directory " + state + ": already_correct (0700 -> 0700).");
}

TEST_F(StateDirectoryHardeningTest, RepairsAWrongModeOwnerOrGroupAndLoosensTheDataRoot) {
    struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
        const char* outcome;
        const char* previousMode;
    };
    for (const Case& c : {Case{0755, 0, 0, "repaired", "0755"}, Case{0700, 501, 0, "repaired", "0700"},
                          Case{01700, 0, 0, "repaired", "1700"}, Case{0700, 0, 20, "already_correct", "0700"}}) {
        fs::create_directories(state);
        ASSERT_EQ(::chown(state.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(state.c_str(), c.mode), 0);
        ASSERT_EQ(::chmod(dataRoot.c_str(), 0700), 0);

        EXPECT_EQ(secure(), (Report{.outcome = c.outcome,
                                    .path = state,
                                    .mode = "0700",
                                    .previousMode = c.previousMode,
                                    .ownerUid = 0,
                                    .previousOwnerUid = c.owner}))
            << c.previousMode << " " << c.owner;
        EXPECT_EQ(entryStatus(state)->st_gid, 0u);
        EXPECT_EQ(modeOf(dataRoot), 0755u);
    }
}

TEST_F(StateDirectoryHardeningTest, LeavesALinkOrAFileInItsPlaceUntouched) {
    fs::create_directories(dataRoot);
    fs::create_directories(scratch / "elsewhere");
    ASSERT_EQ(::chmod((scratch / "elsewhere").c_str(), 0777), 0);
    fs::create_directory_symlink(scratch / "elsewhere", state);

    Report report = secure();
    EXPECT_EQ(report.outcome, "failed");
    EXPECT_EQ(report.error, "state path is a symlink");
    EXPECT_EQ(report.mode, "");
    EXPECT_FALSE(report.ownerUid.has_value());
    EXPECT_TRUE(report.previousOwnerUid.has_value());
    EXPECT_TRUE(fs::is_symlink(state));
    EXPECT_EQ(modeOf(scratch / "elsewhere"), 0777u);
    EXPECT_EQ(logs.lines().back().level, platform::LogLevel::error);

    fs::remove(state);
    scratch.write("Application Support/Norvale/state", "a file");
    report = secure();
    EXPECT_EQ(report.error, "state path is not a directory");
    EXPECT_EQ(TemporaryDirectory::read(state), "a file");
}

TEST_F(StateDirectoryHardeningTest, ReportsADataRootThatCannotBeMadeAndNeverMakesItThroughALink) {
    const fs::path above = scratch / "Application Support";
    fs::create_directories(scratch / "elsewhere");
    const struct {
        std::function<void()> plant;
        std::string why;
    } cases[] = {
        {[&] { scratch.write("Application Support", "a file where a directory belongs"); }, "is not a folder"},
        {[&] { fs::create_directory_symlink(scratch / "elsewhere", above); }, "is a link"},
        {[&] {
             fs::create_directory(above);
             ASSERT_EQ(::chown(above.c_str(), 65534, 65534), 0);
         },
         "is owned by uid 65534"},
    };
    for (const auto& c : cases) {
        c.plant();
        EXPECT_EQ(secure(), (Report{.outcome = "failed",
                                    .path = state,
                                    .error = "failed to create data root: " + above.string() + " " + c.why}));
        EXPECT_TRUE(fs::is_empty(scratch / "elsewhere"));
        fs::remove(above);
    }
}

TEST_F(StateDirectoryHardeningTest, WithoutRootTheOwnerStaysAndTheHardeningIsSkipped) {
    fs::create_directories(state);
    ASSERT_EQ(::chown(state.c_str(), 501, 20), 0);
    ASSERT_EQ(::chmod(state.c_str(), 0755), 0);

    const Report report = secure(/*isRoot=*/false);
    const std::string note = "not running as root; left " + state + " at 0700 owned by uid 501";
    EXPECT_EQ(report, (Report{.outcome = "skipped",
                              .path = state,
                              .mode = "0700",
                              .previousMode = "0755",
                              .ownerUid = 501,
                              .previousOwnerUid = 501,
                              .error = note}));
    EXPECT_EQ(entryStatus(state)->st_uid, 501u);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, platform::LogLevel::notice);
    EXPECT_EQ(lines[0].message, note);
}

TEST_F(StateDirectoryHardeningTest, AModeChangeThatIsRefusedFailsWithItsErrorNumber) {
    fs::create_directories(state);
    ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
    testing::ImmutableFlag immutable(state);
    if (!immutable.set()) GTEST_SKIP() << "this file system cannot make a directory immutable";

    const Report report = secure();
    EXPECT_EQ(report, (Report{.outcome = "failed",
                              .path = state,
                              .mode = "0755",
                              .previousMode = "0755",
                              .ownerUid = 0,
                              .previousOwnerUid = 0,
                              .error = "chmod 0700 failed on " + state + ": errno 1"}));
}

TEST_F(StateDirectoryHardeningTest, AnotherUserCannotChangeRootsDirectory) {
    fs::create_directories(state);
    ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
    fs::permissions(scratch.path(), fs::perms(0755));

    const std::string answer = runAsUser(65534, [&] {
        const Report report = initializer.secure(paths, /*isRoot=*/false);
        return report.outcome + "|" + report.error.value_or("") + "|" + report.mode;
    });
    EXPECT_EQ(answer, "failed|chmod 0700 failed on " + state + ": errno 1|0755");
    EXPECT_EQ(modeOf(state), 0755u);
}

TEST(StateDirectoryReport, IsLoggedWithSnakeCaseKeysAndWithoutAbsentFields) {
    const Report report{.outcome = "created", .path = "/data/state", .mode = "0700", .ownerUid = 0};
    EXPECT_EQ(contracts::coding::Encoder(diagnosticStyle).encode(report).value(),
              R"({"mode":"0700","outcome":"created","owner_uid":0,"path":"/data/state","previous_mode":""})");
}

}  // namespace
}  // namespace norvale::daemon
