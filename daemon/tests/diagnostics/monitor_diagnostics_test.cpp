#include "diagnostics/monitor_diagnostics.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/diagnostic_events.hpp"
#include "norvale/platform/testing/fake_file_system.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;
using contracts::coding::Json;
using contracts::coding::optional;
using contracts::coding::record;
using contracts::coding::required;

const Timestamp kNow =
    Timestamp{sys_days(year{2026} / 3 / 1)} + hours(8) + minutes(15) + seconds(30) + milliseconds(250);

struct DirectoryPayload {
    std::string previousMode{};
    std::optional<std::int64_t> ownerUid{};
    std::optional<std::string> error{};
    Timestamp observedAtUtc{};
    std::string path{};

    static constexpr auto describe() {
        using R = DirectoryPayload;
        return record<R>(required("previousMode", &R::previousMode), optional("ownerUid", &R::ownerUid),
                         optional("error", &R::error), required("observedAtUtc", &R::observedAtUtc),
                         required("path", &R::path));
    }
};

struct Text {
    std::string text{};
    static constexpr auto describe() { return record<Text>(required("text", &Text::text)); }
};

struct Ratio {
    double ratio = 0;
    static constexpr auto describe() { return record<Ratio>(required("ratio", &Ratio::ratio)); }
};

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(testing::TemporaryDirectory::read(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class MonitorDiagnosticsTest : public ::testing::Test {
protected:
    MonitorDiagnostics::Settings settings(std::int64_t maxFileBytes = 10'485'760, std::int64_t retained = 5) const {
        return {.enabled = true, .filePath = logFile, .maxFileBytes = maxFileBytes, .retainedFileCount = retained};
    }

    std::unique_ptr<MonitorDiagnostics> writer(MonitorDiagnostics::Settings s) {
        return std::make_unique<MonitorDiagnostics>(
            s, clock, ::norvale::daemon::testing::systemFiles(),
            [this](std::string_view text) {
                std::lock_guard lock(sinkMutex);
                sinkTexts.emplace_back(text);
            },
            &logSink);
    }

    // A line of exactly `bytes` bytes, line feed included, for a Text payload written at kNow.
    Text textOfLineLength(std::size_t bytes) const {
        const Text empty{};
        const std::size_t base = encodeLine({kNow, "sized", AnyEncodable(empty)}).value().size() + 1;
        return Text{std::string(bytes - base, 'x')};
    }

    testing::TemporaryDirectory root;
    fs::path logFile = root / "logs/monitor.jsonl";
    platform::testing::FakeWallClock clock{kNow};
    platform::CapturingLogSink logSink;
    std::mutex sinkMutex;
    std::vector<std::string> sinkTexts;
};

TEST_F(MonitorDiagnosticsTest, WhenOffNothingIsTouchedWhateverThePayload) {
    auto s = settings();
    s.enabled = false;
    auto diagnostics = writer(s);
    diagnostics->write("ratio", Ratio{NAN});
    diagnostics->write("directory", DirectoryPayload{});
    EXPECT_FALSE(fs::exists(root / "logs"));
    EXPECT_TRUE(sinkTexts.empty());
    EXPECT_TRUE(logSink.lines().empty());
}

TEST_F(MonitorDiagnosticsTest, FirstWriteMakesTheDirectoryTreeAndOneLineOfThreeMembers) {
    logFile = root / "deep/logs/monitor.jsonl";
    auto diagnostics = writer(settings());
    diagnostics->write(DiagnosticEvent::emLogDirectoryPrepared,
                       DirectoryPayload{"755", 0, std::nullopt, kNow + seconds(1), "/data/logs/em"});

    EXPECT_EQ(testing::TemporaryDirectory::read(logFile),
              R"({"timestamp_utc":"2026-03-01T08:15:30.250Z","event":"em_log_directory_prepared",)"
              R"("payload":{"observed_at_utc":"2026-03-01T08:15:31.250Z","owner_uid":0,"path":"/data/logs/em",)"
              R"("previous_mode":"755"}})"
              "\n");
    struct stat info {};
    ASSERT_EQ(::stat(logFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the log holds children's activity";
    ASSERT_EQ(::stat(logFile.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0711u) << "listable by root only, searchable by the agents";
    EXPECT_TRUE(sinkTexts.empty());
}

TEST_F(MonitorDiagnosticsTest, LinesFromManyThreadsAreWholeAndReadBackByteForByte) {
    auto diagnostics = writer(settings());
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Lines of different lengths, with a "/" and a quote, make mixing visible.
                diagnostics->write("thread_" + std::to_string(t),
                                   Text{std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '/') + "\""});
            }
        });
    }
    writers.clear();

    std::multiset<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            const Text payload{std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '/') + "\""};
            const std::string event = "thread_" + std::to_string(t);
            expected.insert(encodeLine({kNow, event, AnyEncodable(payload)}).value());
        }
    }
    const auto lines = linesOf(logFile);
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
    EXPECT_EQ(testing::TemporaryDirectory::read(logFile).back(), '\n');
}

TEST_F(MonitorDiagnosticsTest, RotatesExactlyWhenSizePlusPendingExceedsTheLimit) {
    const struct {
        std::int64_t maxFileBytes;
        std::size_t existingBytes;
        std::size_t lineBytes;
        bool rotates;
    } cases[] = {
        {200, 110, 90, false},  // 110 + 90 = 200: appended
        {200, 110, 91, true},   // 201: the old file moves aside first
        {100, 0, 150, false},   // an empty file is never rotated
        {0, 500, 100, false},   // 0: rotation is off
        {-5, 500, 100, false},  // negative is taken as 0
    };
    for (const auto& c : cases) {
        fs::remove_all(root / "logs");
        const std::string existing(c.existingBytes, 'o');
        root.write("logs/monitor.jsonl", existing.empty() ? "" : existing.substr(0, existing.size() - 1) + "\n");
        writer(settings(c.maxFileBytes))->write("sized", textOfLineLength(c.lineBytes));

        const auto names = testing::TemporaryDirectory::names(root / "logs");
        const std::string rotated = "monitor-20260301081530250.jsonl";
        if (c.rotates) {
            EXPECT_THAT(names, ::testing::ElementsAre(rotated, "monitor.jsonl")) << c.maxFileBytes;
            EXPECT_EQ(fs::file_size(root / "logs" / rotated), c.existingBytes);
            EXPECT_EQ(fs::file_size(logFile), c.lineBytes) << "the line starts the new file";
        } else {
            EXPECT_THAT(names, ::testing::ElementsAre("monitor.jsonl")) << c.maxFileBytes;
            EXPECT_EQ(fs::file_size(logFile), c.existingBytes + c.lineBytes);
        }
    }
}

TEST_F(MonitorDiagnosticsTest, RotationsInOneMillisecondTakeSuffixesAndNeverReplaceAFile) {
    auto diagnostics = writer(settings(1, 10));
    for (int i = 0; i < 4; ++i) diagnostics->write("tick", Text{std::to_string(i)});
    EXPECT_THAT(testing::TemporaryDirectory::names(root / "logs"),
                ::testing::ElementsAre("monitor-20260301081530250-1.jsonl", "monitor-20260301081530250-2.jsonl",
                                       "monitor-20260301081530250.jsonl", "monitor.jsonl"));
    EXPECT_THAT(testing::TemporaryDirectory::read(root / "logs/monitor-20260301081530250.jsonl"),
                ::testing::HasSubstr(R"({"text":"0"})"));
    EXPECT_THAT(testing::TemporaryDirectory::read(logFile), ::testing::HasSubstr(R"({"text":"3"})"));
}

TEST_F(MonitorDiagnosticsTest, WhenEveryRotatedNameIsTakenTheLineGoesToTheLiveFile) {
    root.write("logs/monitor-20260301081530250.jsonl", "kept\n");
    for (int n = 1; n <= 999; ++n) root.write("logs/monitor-20260301081530250-" + std::to_string(n) + ".jsonl", "");
    root.write("logs/monitor.jsonl", "old\n");
    writer(settings(1, 2000))->write("tick", Text{"new"});
    EXPECT_EQ(testing::TemporaryDirectory::read(root / "logs/monitor-20260301081530250.jsonl"), "kept\n");
    EXPECT_EQ(linesOf(logFile).size(), 2u);
    EXPECT_TRUE(sinkTexts.empty());
}

TEST_F(MonitorDiagnosticsTest, RetentionDeletesTheOldestAndUndatedRotatedFiles) {
    const auto dated = [&](const std::string& name, int minutesOld) {
        const fs::path file = root.write("logs/" + name, "x\n");
        const auto when = system_clock::to_time_t(system_clock::now()) - minutesOld * 60;
        const timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    };
    for (int i = 1; i <= 5; ++i) dated("monitor-2026020100000000" + std::to_string(i) + ".jsonl", 10 * i);
    fs::create_symlink(root / "nowhere", root / "logs/monitor-undated.jsonl");  // its date cannot be read
    dated("other.jsonl", 500);                                                  // not a rotated file
    dated("monitor-20260201000000009.txt", 500);                                // another extension
    root.write("logs/monitor.jsonl", std::string(99, 'o') + "\n");

    writer(settings(100, 5))->write("tick", Text{"new"});

    EXPECT_THAT(testing::TemporaryDirectory::names(root / "logs"),
                ::testing::ElementsAre("monitor-20260201000000001.jsonl", "monitor-20260201000000002.jsonl",
                                       "monitor-20260201000000003.jsonl", "monitor-20260201000000004.jsonl",
                                       "monitor-20260201000000009.txt", "monitor-20260301081530250.jsonl",
                                       "monitor.jsonl", "other.jsonl"));
}

TEST_F(MonitorDiagnosticsTest, RetentionKeepsAFileDatedAtTheFileSystemsLastMomentAsTheNewest) {
    // Far enough ahead that its date in nanoseconds does not fit 64 bits; the file system clamps it
    // to its own last moment, which does not fit either.
    const fs::path future = root.write("logs/monitor-20260201000000001.jsonl", "x\n");
    const timespec times[2] = {{10'000'000'000'000, 0}, {10'000'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, future.c_str(), times, 0), 0);
    root.write("logs/monitor.jsonl", std::string(99, 'o') + "\n");

    writer(settings(100, 1))->write("tick", Text{"new"});

    EXPECT_THAT(testing::TemporaryDirectory::names(root / "logs"),
                ::testing::ElementsAre("monitor-20260201000000001.jsonl", "monitor.jsonl"));
}

TEST_F(MonitorDiagnosticsTest, ALinkedOrForeignLogFolderGetsNoLine) {
    const testing::TemporaryDirectory elsewhere;
    fs::create_directory_symlink(elsewhere.path(), root / "logs");
    writer(settings())->write("tick", Text{"new"});
    EXPECT_TRUE(testing::TemporaryDirectory::names(elsewhere.path()).empty());
    ASSERT_EQ(sinkTexts.size(), 1u);
    EXPECT_THAT(sinkTexts[0], ::testing::HasSubstr("refusing the directory"));

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::remove(root / "logs");
    fs::create_directory(root / "logs");
    ASSERT_EQ(::chown((root / "logs").c_str(), 65534, 65534), 0);
    writer(settings())->write("tick", Text{"new"});
    EXPECT_FALSE(fs::exists(logFile));
}

TEST_F(MonitorDiagnosticsTest, AFailedOpenIsReportedAndAFailedRotationKeepsTheLineInTheLiveFile) {
    platform::testing::FakeFileSystem files;
    const auto fakeWriter = [&](MonitorDiagnostics::Settings s) {
        return std::make_unique<MonitorDiagnostics>(
            s, clock, files, [this](std::string_view text) { sinkTexts.emplace_back(text); }, &logSink);
    };
    files.failWith("openForAppend", std::make_error_code(std::errc::no_space_on_device));
    fakeWriter(settings())->write("tick", Text{"lost"});
    ASSERT_EQ(sinkTexts.size(), 1u);
    EXPECT_THAT(sinkTexts[0], ::testing::HasSubstr("cannot open the log file"));

    files.failWith("openForAppend", {});
    files.failWith("moveWithoutReplacing", std::make_error_code(std::errc::permission_denied));
    root.write("logs/monitor.jsonl", std::string(99, 'o') + "\n");
    fakeWriter(settings(100, 5))->write("tick", Text{"kept"});
    EXPECT_EQ(linesOf(logFile).size(), 2u);
    EXPECT_THAT(testing::TemporaryDirectory::names(root / "logs"), ::testing::ElementsAre("monitor.jsonl"));
    EXPECT_EQ(sinkTexts.size(), 1u);
}

TEST_F(MonitorDiagnosticsTest, ALogWithoutExtensionRotatesAndRetainsByItsBaseName) {
    logFile = root / "logs/monitor";
    root.write("logs/monitor-a", "");
    root.write("logs/monitor-b", "");
    root.write("logs/monitor", "old\n");
    writer(settings(4, 0))->write("tick", Text{"new"});
    EXPECT_THAT(testing::TemporaryDirectory::names(root / "logs"), ::testing::ElementsAre("monitor"));

    logFile = root / "logs/monitor";
    writer(settings(4, 1))->write("tick", Text{"newer"});
    EXPECT_THAT(testing::TemporaryDirectory::names(root / "logs"),
                ::testing::ElementsAre("monitor", "monitor-20260301081530250"));
}

TEST_F(MonitorDiagnosticsTest, AFailedWriteIsReportedWithItsExactTextAndTheNextWriteIsTriedInFull) {
    root.write("logs", "a regular file where the log's directory belongs");
    auto diagnostics = writer(settings());
    diagnostics->write(R"(odd"event)", Text{"lost"});

    const std::string path = logFile.string();
    EXPECT_THAT(sinkTexts, ::testing::ElementsAre(R"(MonitorDiagnostics: failed to write "odd"event" to )" + path +
                                                  ": cannot create the log file: Not a directory"));
    const auto lines = logSink.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, platform::LogLevel::error);
    EXPECT_EQ(lines[0].subsystem, "com.norvale.vantor.mr");
    EXPECT_EQ(lines[0].category, "diagnostics");
    EXPECT_EQ(lines[0].message, "Failed to write diagnostic record: cannot create the log file: Not a directory");

    fs::remove(root / "logs");
    diagnostics->write("recovered", Text{"kept"});
    EXPECT_EQ(linesOf(logFile).size(), 1u);
    EXPECT_EQ(sinkTexts.size(), 1u);
}

TEST_F(MonitorDiagnosticsTest, TheErrorSinkIsCalledWithoutTheWritersLock) {
    // An error sink that records the failure in the same log (as a component reporting its own
    // trouble would) waits for ever when the writer still holds its lock around the call.
    root.write("logs", "a regular file where the log's directory belongs");
    MonitorDiagnostics* self = nullptr;
    int reports = 0;
    MonitorDiagnostics diagnostics(settings(), clock, ::norvale::daemon::testing::systemFiles(), [&](std::string_view) {
        if (++reports == 1) self->write("sink_reentered", Text{"again"});
    }, &logSink);
    self = &diagnostics;
    diagnostics.write("first", Text{"lost"});
    EXPECT_EQ(reports, 2);
}

TEST_F(MonitorDiagnosticsTest, FailuresOfEachStepNameTheStep) {
    logFile = root / "blocker/logs/monitor.jsonl";
    root.write("blocker", "");
    writer(settings())->write("a", Text{});
    ASSERT_EQ(sinkTexts.size(), 1u);
    EXPECT_EQ(sinkTexts[0], "MonitorDiagnostics: failed to write \"a\" to " + logFile.string() +
                                ": cannot create the directory " + (root / "blocker/logs").string() +
                                ": Not a directory");

    sinkTexts.clear();
    logFile = root / "logs/monitor.jsonl";
    root.write("logs/monitor.jsonl", "before\n");
    writer(settings())->write("b", Ratio{INFINITY});
    ASSERT_EQ(sinkTexts.size(), 1u);
    EXPECT_EQ(sinkTexts[0], "MonitorDiagnostics: failed to write \"b\" to " + logFile.string() +
                                ": \"payload.ratio\" holds a real number that is not finite");
    EXPECT_EQ(testing::TemporaryDirectory::read(logFile), "before\n");
}

TEST_F(MonitorDiagnosticsTest, ALinkAtTheLogsPathIsNeverFollowed) {
    const fs::path target = root.write("elsewhere/important", "untouched\n");
    fs::create_directories(root / "logs");
    fs::create_symlink(target, logFile);
    writer(settings())->write("planted", Text{"x"});
    EXPECT_EQ(testing::TemporaryDirectory::read(target), "untouched\n");
    ASSERT_EQ(sinkTexts.size(), 1u);
    EXPECT_THAT(sinkTexts[0], ::testing::HasSubstr(": cannot open the log file: "));
}

// Lines that show their order: `i` leads a Text whose line at kNow is exactly `bytes` long.
Text numberedTextOfLineLength(int i, std::size_t bytes) {
    const std::size_t base = encodeLine({kNow, "sized", AnyEncodable(Text{})}).value().size() + 1;
    std::string text(bytes - base, '.');
    const std::string number = std::to_string(i);
    text.replace(0, number.size(), number);
    return Text{text};
}

std::string expectedLine(Timestamp when, std::string_view event, const Text& payload) {
    return encodeLine({when, event, AnyEncodable(payload)}).value() + "\n";
}

TEST_F(MonitorDiagnosticsTest, AfterEachRotationEveryLineGoesToTheNewLiveFileAndNoneToTheRotatedOne) {
    // Lines of 100 bytes under a limit of 250: two lines a file, each rotation a millisecond apart.
    auto diagnostics = writer(settings(250, 10));
    std::vector<std::string> lines;
    for (int i = 0; i < 7; ++i) {
        const Text payload = numberedTextOfLineLength(i, 100);
        lines.push_back(expectedLine(clock.now(), "sized", payload));
        diagnostics->write("sized", payload);
        clock.advance(milliseconds(1));
    }
    EXPECT_THAT(testing::TemporaryDirectory::names(root / "logs"),
                ::testing::ElementsAre("monitor-20260301081530252.jsonl", "monitor-20260301081530254.jsonl",
                                       "monitor-20260301081530256.jsonl", "monitor.jsonl"));
    EXPECT_EQ(testing::TemporaryDirectory::read(root / "logs/monitor-20260301081530252.jsonl"), lines[0] + lines[1]);
    EXPECT_EQ(testing::TemporaryDirectory::read(root / "logs/monitor-20260301081530254.jsonl"), lines[2] + lines[3]);
    EXPECT_EQ(testing::TemporaryDirectory::read(root / "logs/monitor-20260301081530256.jsonl"), lines[4] + lines[5]);
    EXPECT_EQ(testing::TemporaryDirectory::read(logFile), lines[6]);
    EXPECT_TRUE(sinkTexts.empty());
}

TEST_F(MonitorDiagnosticsTest, AfterTheLogIsRemovedOrReplacedTheNextLineGoesOnlyToWhatIsNowAtItsPath) {
    const fs::path logs = root / "logs";
    const fs::path away = root / "away";
    const fs::path elsewhere = root / "elsewhere";
    const fs::path target = elsewhere / "monitor.jsonl";  // what a planted link leads to
    const auto moveFileAway = [&] {
        fs::create_directory(away);
        fs::rename(logFile, away / "monitor.jsonl");
    };
    const struct {
        const char* change;
        std::function<void()> make;
        std::string before;     // what stands in the file at the path before the second line
        std::string refusal;    // empty: the second line is written
        fs::path formerFile;    // where the first file went, holding the first line only
        bool needsRoot = false;
    } cases[] = {
        {"file removed", [&] { fs::remove(logFile); }, "", "", {}},
        {"file renamed away", moveFileAway, "", "", away / "monitor.jsonl"},
        {"file renamed away and another put there",
         [&] { moveFileAway(); root.write("logs/monitor.jsonl", "another\n"); }, "another\n", "", away / "monitor.jsonl"},
        {"file renamed away and a link put there", [&] { moveFileAway(); fs::create_symlink(target, logFile); }, "",
         "cannot open the log file", away / "monitor.jsonl"},
        {"file removed and a link put there", [&] { fs::remove(logFile); fs::create_symlink(target, logFile); }, "",
         "cannot open the log file", {}},
        {"folder renamed away and a new one made", [&] { fs::rename(logs, away); fs::create_directory(logs); }, "", "",
         away / "monitor.jsonl"},
        {"folder renamed away and a link to another put there",
         [&] { fs::rename(logs, away); fs::create_directory_symlink(elsewhere, logs); }, "", "refusing the directory",
         away / "monitor.jsonl"},
        {"folder renamed away and another user's put there",
         [&] {
             fs::rename(logs, away);
             fs::create_directory(logs);
             ASSERT_EQ(::chown(logs.c_str(), 65534, 65534), 0);
         },
         "", "refusing the directory", away / "monitor.jsonl", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        if (c.needsRoot && ::geteuid() != 0) continue;
        for (const auto& folder : {logs, away, elsewhere}) fs::remove_all(folder);
        root.write(target.lexically_relative(root.path()), "untouched\n");
        sinkTexts.clear();

        auto diagnostics = writer(settings());
        diagnostics->write("tick", Text{"first"});
        c.make();
        diagnostics->write("tick", Text{"second"});

        if (c.refusal.empty()) {
            EXPECT_EQ(testing::TemporaryDirectory::read(logFile), c.before + expectedLine(kNow, "tick", Text{"second"}));
            EXPECT_TRUE(sinkTexts.empty());
        } else {
            ASSERT_EQ(sinkTexts.size(), 1u);
            EXPECT_THAT(sinkTexts[0], ::testing::HasSubstr(c.refusal));
            if (!fs::is_symlink(logs)) {
                EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(logFile)));
            }
            EXPECT_THAT(testing::TemporaryDirectory::names(elsewhere), ::testing::ElementsAre("monitor.jsonl"));
        }
        EXPECT_EQ(testing::TemporaryDirectory::read(target), "untouched\n");
        if (!c.formerFile.empty()) {
            EXPECT_EQ(testing::TemporaryDirectory::read(c.formerFile), expectedLine(kNow, "tick", Text{"first"}));
        }
    }
}

TEST_F(MonitorDiagnosticsTest, ManyLinesInARowAllArriveInOrder) {
    auto diagnostics = writer(settings());
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        const Text payload{std::to_string(i) + std::string(static_cast<std::size_t>(i % 53), '/')};
        expected += expectedLine(kNow, "in_row", payload);
        diagnostics->write("in_row", payload);
    }
    EXPECT_EQ(testing::TemporaryDirectory::read(logFile), expected);
    EXPECT_TRUE(sinkTexts.empty());
}

class MonitorDiagnosticsHeldFileTest : public MonitorDiagnosticsTest {
protected:
    MonitorDiagnostics writerOn(const platform::FileSystem& files) {
        return MonitorDiagnostics(
            settings(), clock, files, [this](std::string_view text) { sinkTexts.emplace_back(text); }, &logSink);
    }

    // The file system calls `write` makes.
    template <typename Write>
    std::vector<std::string> callsOf(const platform::testing::FakeFileSystem& files, Write write) {
        const std::size_t before = files.calls().size();
        write();
        const auto calls = files.calls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()};
    }

    platform::testing::FakeFileSystem files;
};

TEST_F(MonitorDiagnosticsHeldFileTest, ALineToTheHeldFileLooksOnceAtThePathAndAnyOtherFileIsOpenedThroughTheChecks) {
    auto diagnostics = writerOn(files);
    diagnostics.write("tick", Text{"0"});

    // With neither the folder nor the file to be opened any more, lines still reach the file held
    // open, each for one look at its path.
    const auto refused = std::make_error_code(std::errc::permission_denied);
    files.failWith("openFolder", refused);
    files.failWith("openForAppend", refused);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_THAT(callsOf(files, [&] { diagnostics.write("tick", Text{std::to_string(i)}); }),
                    ::testing::ElementsAre("linkStatus"));
    }
    EXPECT_TRUE(sinkTexts.empty());

    // Another file at the path is reached only through the folder's check and the refusing open.
    fs::rename(logFile, root / "logs/away.jsonl");
    root.write("logs/monitor.jsonl", "");
    diagnostics.write("tick", Text{"lost"});
    ASSERT_EQ(sinkTexts.size(), 1u);
    EXPECT_THAT(sinkTexts[0], ::testing::HasSubstr("refusing the directory"));
    files.failWith("openFolder", {});
    diagnostics.write("tick", Text{"lost"});
    ASSERT_EQ(sinkTexts.size(), 2u);
    EXPECT_THAT(sinkTexts[1], ::testing::HasSubstr("cannot open the log file"));
    EXPECT_EQ(testing::TemporaryDirectory::read(logFile), "");

    files.failWith("openForAppend", {});
    diagnostics.write("tick", Text{"4"});
    EXPECT_EQ(testing::TemporaryDirectory::read(logFile), expectedLine(kNow, "tick", Text{"4"}));
    std::string held;
    for (int i = 0; i <= 3; ++i) held += expectedLine(kNow, "tick", Text{std::to_string(i)});
    EXPECT_EQ(testing::TemporaryDirectory::read(root / "logs/away.jsonl"), held);
}

TEST_F(MonitorDiagnosticsHeldFileTest, AFailedWriteIsReportedAndTheNextLineOpensTheFileAgainThroughTheChecks) {
    auto diagnostics = writerOn(files);
    diagnostics.write("tick", Text{"0"});

    {
        // The file may not grow: the write fails (with EFBIG, the signal set aside for the test).
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const rlimit full{static_cast<rlim_t>(fs::file_size(logFile)), saved.rlim_max};
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        diagnostics.write("tick", Text{"lost"});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previousHandler);
    }
    ASSERT_EQ(sinkTexts.size(), 1u);
    EXPECT_THAT(sinkTexts[0], ::testing::EndsWith(": cannot write the log file: File too large"));

    EXPECT_THAT(callsOf(files, [&] { diagnostics.write("tick", Text{"1"}); }),
                ::testing::IsSupersetOf({"openFolder", "openForAppend"}));
    EXPECT_EQ(testing::TemporaryDirectory::read(logFile),
              expectedLine(kNow, "tick", Text{"0"}) + expectedLine(kNow, "tick", Text{"1"}));
    EXPECT_EQ(sinkTexts.size(), 1u);
}

}  // namespace
}  // namespace norvale::daemon
