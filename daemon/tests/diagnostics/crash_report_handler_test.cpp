#include "diagnostics/crash_report_handler.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "diagnostics/crash_report_digest.hpp"
#include "norvale/platform/signals.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using contracts::coding::Json;

const contracts::Timestamp kStart{std::chrono::seconds(1772352000)};
constexpr const char* kProcess = "norvale-vantor-mr";

[[gnu::noinline]] void faultHere() {
    // An address that is never mapped, but not null, so no sanitizer stops the store first.
    *reinterpret_cast<volatile int*>(std::uintptr_t{16}) = 1;
}

// Recurses until the thread's stack runs out (the guard is never false in practice).
[[gnu::noinline]] int overflowStack(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return frame[0];
    return overflowStack(depth + 1) + frame[0];
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The handler is only ever armed in the child processes of death tests, never in the test runner.
class CrashReportHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

    fs::path onlyReport() const {
        const auto names = testing::TemporaryDirectory::names(reports);
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? fs::path() : reports / names.front();
    }

    testing::TemporaryDirectory root;
    fs::path reports = root / "logs/crash-reports";
};

TEST_F(CrashReportHandlerTest, AFaultLeavesAReportWhoseFirstFrameIsTheFaultingFunction) {
    EXPECT_EXIT(
        {
            if (!CrashReportHandler::install(::norvale::daemon::testing::systemFiles(), reports, kProcess, kStart)) std::_Exit(1);
            faultHere();
        },
        ::testing::KilledBySignal(SIGSEGV), "");

    const fs::path report = onlyReport();
    EXPECT_THAT(report.filename().string(),
                ::testing::MatchesRegex("norvale-vantor-mr-20260301080000000-[0-9]+\\.ips"));
    struct stat info {};
    ASSERT_EQ(::stat(report.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_THAT(CrashReportDigest::latest(::norvale::daemon::testing::systemFiles(), kProcess, std::nullopt, reports).value_or(""),
                ::testing::MatchesRegex("v-f-EXC_BAD_ACCESS-SIGSEGV-[0-9a-f]{8}"));

    const std::string text = testing::TemporaryDirectory::read(report);
    const Json header = Json::parse(text.substr(0, text.find('\n')));
    EXPECT_EQ(header["app_name"], kProcess);
    const Json body = Json::parse(text.substr(text.find('\n') + 1));
    EXPECT_EQ(body["exception"]["address"], "0x0000000000000010");

    // Frame 0 lies inside faultHere, placed by its image and its offset there.
    Dl_info self{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&faultHere), &self), 0);
    const auto functionOffset =
        reinterpret_cast<std::uintptr_t>(&faultHere) - reinterpret_cast<std::uintptr_t>(self.dli_fbase);
    const Json& frame = body["threads"][0]["frames"][0];
    ASSERT_TRUE(frame.contains("imageOffset")) << frame.dump();
    const auto offset = frame["imageOffset"].get<std::uint64_t>();
    EXPECT_GE(offset, functionOffset);
    EXPECT_LT(offset, functionOffset + 256);
    const std::string image = body["usedImages"][frame["imageIndex"].get<std::size_t>()]["name"];
    EXPECT_EQ(fs::path(image).filename(), fs::read_symlink("/proc/self/exe").filename());
}

TEST_F(CrashReportHandlerTest, AnAbortIsReportedAsACrashAndTheProcessStillDiesOfIt) {
    EXPECT_EXIT(
        {
            if (!CrashReportHandler::install(::norvale::daemon::testing::systemFiles(), reports, kProcess, kStart)) std::_Exit(1);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_THAT(CrashReportDigest::digest(onlyReport()).value_or(""),
                ::testing::MatchesRegex("v-f-EXC_CRASH-SIGABRT-[0-9a-f]{8}"));
}

TEST_F(CrashReportHandlerTest, InstallKeepsTheNewestReportsAndRefusesALinkedFolder) {
    for (int i = 0; i < 25; ++i) {
        const std::string name = "norvale-vantor-mr-old" + std::to_string(100 + i) + ".ips";
        const fs::path old = root.write("logs/crash-reports/" + name, "{}\n{}");
        const timespec times[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
        ::utimensat(AT_FDCWD, old.c_str(), times, 0);
    }
    root.write("logs/crash-reports/notes.txt", "kept");
    EXPECT_EXIT(std::_Exit(CrashReportHandler::install(::norvale::daemon::testing::systemFiles(), reports, kProcess, kStart) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    const auto names = testing::TemporaryDirectory::names(reports);
    EXPECT_EQ(names.size(), 20u) << "19 old reports, room for this run's, and the unrelated file";
    EXPECT_EQ(names.front(), "norvale-vantor-mr-old106.ips");

    fs::create_directory_symlink(reports, root / "linked");
    EXPECT_EXIT(std::_Exit(CrashReportHandler::install(::norvale::daemon::testing::systemFiles(), root / "linked", kProcess, kStart) ? 0 : 1),
                ::testing::ExitedWithCode(1), "");
}

TEST_F(CrashReportHandlerTest, AStackOverflowInAWorkerThreadLeavesAReport) {
    EXPECT_EXIT(
        {
            if (!CrashReportHandler::install(::norvale::daemon::testing::systemFiles(), reports, kProcess, kStart)) std::_Exit(1);
            std::thread([] {
                const platform::AlternateSignalStack signalStack;
                std::_Exit(overflowStack(0));
            }).join();
            std::_Exit(2);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_THAT(CrashReportDigest::digest(onlyReport()).value_or(""),
                ::testing::MatchesRegex("v-f-EXC_BAD_ACCESS-SIGSEGV-[0-9a-f]{8}"));
}

TEST_F(CrashReportHandlerTest, ASecondInstallFailsAndHoldsNothingMore) {
    EXPECT_EXIT(
        {
            const auto& files = ::norvale::daemon::testing::systemFiles();
            if (!CrashReportHandler::install(files, reports, kProcess, kStart)) std::_Exit(1);
            const int before = openDescriptors();
            if (CrashReportHandler::install(files, reports, kProcess, kStart)) std::_Exit(2);
            std::_Exit(openDescriptors() == before ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CrashReportHandlerTest, ALinkOrAForeignFolderInPlaceOfLogsGetsNothingCreated) {
    const testing::TemporaryDirectory elsewhere;
    fs::create_directory_symlink(elsewhere.path(), root / "logs");
    EXPECT_EXIT(std::_Exit(CrashReportHandler::install(::norvale::daemon::testing::systemFiles(), reports, kProcess,
                                                       kStart) ? 0 : 1),
                ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(testing::TemporaryDirectory::names(elsewhere.path()).empty());

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::remove(root / "logs");
    fs::create_directory(root / "logs");
    ASSERT_EQ(::chown((root / "logs").c_str(), 65534, 65534), 0);
    EXPECT_EXIT(std::_Exit(CrashReportHandler::install(::norvale::daemon::testing::systemFiles(), reports, kProcess,
                                                       kStart) ? 0 : 1),
                ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(fs::exists(reports));
}

TEST(CrashReportHandlerNames, SignalsAndTheirExceptionTypes) {
    const struct {
        int signal;
        const char* name;
        const char* type;
    } cases[] = {{SIGSEGV, "SIGSEGV", "EXC_BAD_ACCESS"},  {SIGBUS, "SIGBUS", "EXC_BAD_ACCESS"},
                 {SIGILL, "SIGILL", "EXC_BAD_INSTRUCTION"}, {SIGFPE, "SIGFPE", "EXC_ARITHMETIC"},
                 {SIGABRT, "SIGABRT", "EXC_CRASH"},        {SIGTRAP, "SIGTRAP", "EXC_BREAKPOINT"},
                 {SIGSYS, "SIGSYS", "EXC_CRASH"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(CrashReportHandler::signalName(c.signal), c.name);
        EXPECT_STREQ(CrashReportHandler::exceptionType(c.signal), c.type);
    }
}

}  // namespace
}  // namespace norvale::daemon
