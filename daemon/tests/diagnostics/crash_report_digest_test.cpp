#include "diagnostics/crash_report_digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;

const fs::path kFixtures = fs::path(NORVALE_TEST_DATA_DIR) / "crash_reports";

TEST(CrashReportDigest, Fnv1aIsThePublished32BitHash) {
    EXPECT_EQ(CrashReportDigest::fnv1a("abc"), 0x1a47e90bu);
    EXPECT_EQ(CrashReportDigest::fnv1a(""), 0x811c9dc5u);
}

TEST(CrashReportDigest, FixturesGiveTheirExactCodes) {
    const struct {
        const char* file;
        std::optional<std::string> code;
    } cases[] = {
        // Frames hashed: "3:41220|MonitorOrchestrator::runSweep||0:-1|-1:7" (five at most).
        {"bad-access.ips", "v-f-EXC_BAD_ACCESS-SIGSEGV-96be9f75"},
        {"no-exception.ips", "v-f-n-n-n"},
        {"beyond.ips", "v-f-EXC_CRASH-SIGABRT-n"},            // the faulting index is past the threads
        {"mixed-threads.ips", "v-f-EXC_BAD_INSTRUCTION-n-n"},  // a signal that is no text; threads not all objects
        {"not-object.ips", std::nullopt},
        {"header-only.ips", std::nullopt},
        {"not-json.ips", std::nullopt},
        {"missing.ips", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CrashReportDigest::digest(kFixtures / c.file), c.code) << c.file;
}

TEST(CrashReportDigest, OnlyRegularFilesWithinTheSizeCapAreRead) {
    testing::TemporaryDirectory dir;
    const std::string report = testing::TemporaryDirectory::read(kFixtures / "no-exception.ips");
    const fs::path large = dir.write("large.ips", report + std::string(CrashReportDigest::maxReportBytes, ' '));
    EXPECT_EQ(CrashReportDigest::digest(large), std::nullopt);
    const std::string padding(CrashReportDigest::maxReportBytes - report.size(), ' ');
    const fs::path atCap = dir.write("cap.ips", report + padding);
    EXPECT_EQ(CrashReportDigest::digest(atCap), "v-f-n-n-n");

    fs::create_symlink(kFixtures / "no-exception.ips", dir / "link.ips");
    EXPECT_EQ(CrashReportDigest::digest(dir / "link.ips"), std::nullopt);
    ASSERT_EQ(::mkfifo((dir / "pipe.ips").c_str(), 0600), 0);
    EXPECT_EQ(CrashReportDigest::digest(dir / "pipe.ips"), std::nullopt) << "and it does not wait for a writer";
}

class LatestCrashReportTest : public ::testing::Test {
protected:
    void put(const std::string& name, const char* fixture, Timestamp modified) {
        const fs::path file = dir.write(name, testing::TemporaryDirectory::read(kFixtures / fixture));
        const auto micros = duration_cast<microseconds>(modified.time_since_epoch()).count();
        const timespec times[2] = {{micros / 1'000'000, (micros % 1'000'000) * 1000},
                                   {micros / 1'000'000, (micros % 1'000'000) * 1000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    testing::TemporaryDirectory dir;
    const Timestamp start = Timestamp{sys_days(year{2026} / 3 / 1)} + hours(8);
};

TEST_F(LatestCrashReportTest, DigestsTheNewestReportOfTheProcessAfterTheStart) {
    put("norvale-vantor-mr-a.ips", "no-exception.ips", start + seconds(10));
    put("norvale-vantor-mr-b.ips", "bad-access.ips", start + seconds(20));
    put("norvale-vantor-mr-c.ips", "beyond.ips", start);               // exactly at the start: not after it
    put("other-daemon-d.ips", "beyond.ips", start + seconds(30));      // another process
    put("norvale-vantor-mr-e.crash", "beyond.ips", start + seconds(30));  // not a report

    EXPECT_EQ(CrashReportDigest::latest(::norvale::daemon::testing::systemFiles(), "norvale-vantor-mr", start, dir.path()), "v-f-EXC_BAD_ACCESS-SIGSEGV-96be9f75");
    EXPECT_EQ(CrashReportDigest::latest(::norvale::daemon::testing::systemFiles(), "norvale-vantor-mr", start + seconds(20), dir.path()), std::nullopt);
}

TEST_F(LatestCrashReportTest, WithoutAStartTimeEveryReportCounts) {
    put("norvale-vantor-mr-c.ips", "beyond.ips", start - hours(48));
    EXPECT_EQ(CrashReportDigest::latest(::norvale::daemon::testing::systemFiles(), "norvale-vantor-mr", std::nullopt, dir.path()), "v-f-EXC_CRASH-SIGABRT-n");
}

TEST_F(LatestCrashReportTest, AnUndigestibleNewestReportGivesTheUnreadableCode) {
    put("norvale-vantor-mr-a.ips", "bad-access.ips", start + seconds(10));
    put("norvale-vantor-mr-b.ips", "header-only.ips", start + seconds(20));
    EXPECT_EQ(CrashReportDigest::latest(::norvale::daemon::testing::systemFiles(), "norvale-vantor-mr", start, dir.path()), "v-f-q");
}

TEST_F(LatestCrashReportTest, AMissingDirectoryGivesNoCode) {
    EXPECT_EQ(CrashReportDigest::latest(::norvale::daemon::testing::systemFiles(), "norvale-vantor-mr", start, dir / "missing"), std::nullopt);
    EXPECT_EQ(CrashReportDigest::latest(::norvale::daemon::testing::systemFiles(), "norvale-vantor-mr", start, dir.path()), std::nullopt);
    EXPECT_EQ(CrashReportDigest::defaultDirectory("/data"), fs::path("/data/logs/crash-reports"));
}

}  // namespace
}  // namespace norvale::daemon
