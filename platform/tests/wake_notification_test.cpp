#include "norvale/platform/wake_notification.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

constexpr const char* kName = "com.example.wake";

bool readable(const WakeNotificationObserver& observer) {
    pollfd entry{.fd = observer.descriptor(), .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

class WakeNotificationTest : public ::testing::Test {
protected:
    WakeNotificationObserver observe() {
        auto observer = WakeNotificationObserver::open(folder.path(), kName);
        EXPECT_TRUE(observer.has_value()) << observer.error().message();
        return std::move(*observer);
    }

    TemporaryFolder folder;
    FileWakeNotificationPoster poster{folder.path(), kName};
};

TEST_F(WakeNotificationTest, AnObserverStartedBeforeTheFirstPostIsWokenOnceAndTheFileStaysOneByte) {
    auto observer = observe();
    EXPECT_FALSE(readable(observer));
    EXPECT_EQ(observer.drain(), false);

    // A strict umask must not leave the agents unable to read the file.
    const mode_t previousMask = ::umask(077);
    const auto posted = poster.post();
    ::umask(previousMask);
    ASSERT_TRUE(posted.has_value()) << posted.error().message();

    EXPECT_TRUE(readable(observer));
    EXPECT_EQ(observer.drain(), true);
    EXPECT_FALSE(readable(observer)) << "one post is one wake";
    EXPECT_EQ(observer.drain(), false);

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(poster.post().has_value());
    EXPECT_EQ(observer.drain(), true);
    EXPECT_EQ(TemporaryFolder::read(poster.path()), "1");
    EXPECT_EQ(modeOf(poster.path()), S_IFREG | 0644);
}

TEST_F(WakeNotificationTest, OnlyTheWatchedNameWakes) {
    auto observer = observe();
    folder.write("com.example.other", "x");
    ASSERT_EQ(::chmod((folder / "com.example.other").c_str(), 0600), 0);
    EXPECT_EQ(observer.drain(), false);
}

TEST_F(WakeNotificationTest, TouchingOrMovingTheFileIntoPlaceAlsoWakes) {
    ASSERT_TRUE(poster.post().has_value());
    auto observer = observe();

    ASSERT_EQ(::utimensat(AT_FDCWD, poster.path().c_str(), nullptr, 0), 0);
    EXPECT_EQ(observer.drain(), true);

    const auto staged = folder.write("staged", "1");
    EXPECT_EQ(observer.drain(), false);
    fs::rename(staged, poster.path());
    EXPECT_EQ(observer.drain(), true);
}

TEST_F(WakeNotificationTest, RefusesAnythingButARegularFileAtTheName) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& at, const fs::path& victim)> plant;
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
        {"a dangling link",
         [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim.parent_path() / "none", at); }},
        {"a FIFO without a reader",
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder runFolder;
        TemporaryFolder elsewhere;
        const auto victim = elsewhere.write("victim", "keep");
        c.plant(runFolder / kName, victim);
        FileWakeNotificationPoster planted(runFolder.path(), kName);
        EXPECT_FALSE(planted.post().has_value());
        EXPECT_EQ(TemporaryFolder::read(victim), "keep");
        EXPECT_FALSE(fs::exists(elsewhere / "none"));
    }
}

TEST_F(WakeNotificationTest, AFIFOWithAReaderIsStillNoWakeFile) {
    const auto at = folder / kName;
    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
    UniqueFd reader(::open(at.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader.valid());
    const auto posted = poster.post();
    ASSERT_FALSE(posted.has_value());
    EXPECT_EQ(posted.error(), std::make_error_code(std::errc::invalid_argument));
    char byte = 0;
    EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "nothing was written into the FIFO";
}

TEST_F(WakeNotificationTest, TheObserverReportsWhenItsFolderIsGone) {
    EXPECT_FALSE(WakeNotificationObserver::open(folder / "absent", kName).has_value());
    const auto file = folder.write("file", "");
    EXPECT_FALSE(WakeNotificationObserver::open(file, kName).has_value());

    const auto runFolder = folder / "run";
    fs::create_directory(runFolder);
    auto observer = WakeNotificationObserver::open(runFolder, kName);
    ASSERT_TRUE(observer.has_value());
    fs::remove(runFolder);
    const auto drained = observer->drain();
    ASSERT_FALSE(drained.has_value());
    EXPECT_EQ(drained.error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(WakeFolderForSocketTest, IsTheSocketsOwnFolder) {
    EXPECT_EQ(wakeFolderForSocket("/var/run/norvale/vantor.sock"), fs::path("/var/run/norvale"));
    EXPECT_EQ(wakeFolderForSocket("/tmp/x/y.sock"), fs::path("/tmp/x"));
    EXPECT_EQ(wakeFolderForSocket("vantor.sock"), fs::path("."));
}

}  // namespace
}  // namespace norvale::platform
