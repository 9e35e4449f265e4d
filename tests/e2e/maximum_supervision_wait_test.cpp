// Maximum Supervision's wait against a daemon that has been running a while: the setup app counts
// only an access record written after it began to wait, so the running daemon must renew the
// record's check time as it keeps looking, not only write it when the answer changes. The record
// goes only where the daemon's diagnostic log may go.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/contracts/lumisk_access_status.hpp"
#include "norvale/contracts/lumisk_access_wait.hpp"
#include "support/daemon_under_test.hpp"
#include "support/eventually.hpp"

namespace norvale::e2e::maximum_supervision_wait_cases {

using namespace std::chrono_literals;

TEST(MaximumSupervisionWaitTest, TheWaitOfTheSetupAppSeesAFreshReportFromARunningDaemon) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the daemon runs as the system's service";

    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH});
    ASSERT_TRUE(daemon) << daemon.error();
    const std::filesystem::path record = (*daemon)->dataRoot() / "logs/lumisk-access.json";
    std::optional<contracts::LumiskAccessStatus> first;
    ASSERT_TRUE(eventually([&] { return (first = contracts::LumiskAccessStatus::read(record)).has_value(); }, 60s))
        << (*daemon)->console();

    // The parent starts the flow a little after the daemon's first look: that report no longer counts.
    const contracts::Timestamp flowStart = first->checkedAtUtc + 2s;
    std::vector<std::optional<bool>> reports;
    const contracts::LumiskAccessWait wait({.timeout = 120,
                                            .pollInterval = 0.5,
                                            .reportedSince = flowStart,
                                            .read = [&] { return contracts::LumiskAccessStatus::read(record); }});
    const auto outcome = wait.run([&](std::optional<bool> report) { reports.push_back(report); });

    // The daemon runs as root, which has the access: the wait ends granted, on a report made after
    // the flow began.
    EXPECT_EQ(outcome, contracts::LumiskAccessWait::Outcome::granted()) << (*daemon)->console();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::optional<bool>(true));
    const auto fresh = contracts::LumiskAccessStatus::read(record);
    ASSERT_TRUE(fresh);
    EXPECT_GE(fresh->checkedAtUtc, flowStart - 1s);
    EXPECT_EQ((*daemon)->diagnosticLog().payloads("lumisk_full_disk_access").size(), 1u)
        << "the event is written once: the answer never changed";
    EXPECT_EQ((*daemon)->stop(), 0) << (*daemon)->console();
}

TEST(MaximumSupervisionWaitTest, NoRecordGoesThroughALinkInPlaceOfTheLogFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the daemon runs as the system's service";

    // The daemon refuses to write its log through the link, and the record goes only where the log may.
    const platform::testing::TemporaryFolder elsewhere;
    auto daemon = DaemonUnderTest::prepare({.program = NORVALE_VANTOR_MR_PATH});
    std::filesystem::create_directory_symlink(elsewhere.path(), daemon->dataRoot() / "logs");
    const auto launched = daemon->launch();
    ASSERT_TRUE(launched) << launched.error();

    // The first look is the one refused log line; the record would be written right after it.
    ASSERT_TRUE(daemon->awaitConsole(R"(failed to write "lumisk_full_disk_access")", 60s)) << daemon->console();
    EXPECT_EQ(daemon->stop(), 0) << daemon->console();
    EXPECT_TRUE(platform::testing::TemporaryFolder::names(elsewhere.path()).empty())
        << "written through the link: "
        << ::testing::PrintToString(platform::testing::TemporaryFolder::names(elsewhere.path()));
}

}  // namespace norvale::e2e::maximum_supervision_wait_cases
