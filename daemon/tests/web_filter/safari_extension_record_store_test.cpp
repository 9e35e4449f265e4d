// The store of the children's Safari extension settings as root meets them: test homes owned by a
// child, with links, pipes and odd owners planted where the settings file should be.

#include "web_filter/safari_extension_record_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "norvale/platform/process_capabilities.hpp"
#include "norvale/platform/safari_extension_settings.hpp"
#include "safari_extension_settings_support.hpp"
#include "web_filter/safari_extension_record.hpp"
#include "../support/temporary_account.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon::safari_extension_record_store_test {
namespace {

namespace fs = std::filesystem;
using Read = SafariExtensionRecordRead;
using testing::TemporaryDirectory;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct stat statusOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST(FileSafariExtensionRecordStoreTest, SubjectIdsAreUnsignedDecimalUids) {
    const std::pair<std::string_view, std::optional<uid_t>> cases[] = {
        {"501", 501u},       {"+501", 501u},       {"0", 0u},          {"-0", 0u},
        {"4294967295", 4294967295u},              {"4294967296", std::nullopt},
        {"-1", std::nullopt}, {" 501", std::nullopt}, {"501 ", std::nullopt}, {"5o1", std::nullopt},
        {"", std::nullopt},   {"+", std::nullopt},    {"0x1F5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(FileSafariExtensionRecordStore::parseUid(text), expected) << "\"" << text << "\"";
    }
}

TEST(FileSafariExtensionRecordStoreTest, ThePathLiesInTheHomeOfTheSubjectsAccount) {
    const FileSafariExtensionRecordStore store(
        [](uid_t uid) -> std::optional<FileSafariExtensionRecordStore::Account> {
            if (uid == 501) return FileSafariExtensionRecordStore::Account{.home = "/Users/kid", .primaryGroup = 20};
            return std::nullopt;
        },
        [] { return true; });

    EXPECT_EQ(store.path("501"),
              fs::path("/Users/kid/Library/Containers/com.apple.Safari/Data/Library/Safari/WebExtensions/Extensions.plist"));
    for (const std::string_view uid : {"502", "kid", ""}) {
        EXPECT_EQ(store.path(uid), std::nullopt) << uid;
        EXPECT_EQ(store.read(uid), Read::failed("no home directory for uid " + std::string(uid))) << uid;
        EXPECT_FALSE(store.write(uid, "x")) << uid;
    }
}

// A child's home in a temporary folder, owned by the child, as root sees it. The account is only
// in the store's lookup: file owners need no entry in the user database.
class ChildHomeTest : public ::testing::Test {
protected:
    static constexpr uid_t childUid = 47011;
    static constexpr gid_t childGroup = 47012;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as a child";
        fs::create_directories(home_);
        ASSERT_EQ(::chown(home_.c_str(), childUid, childGroup), 0);
    }

    FileSafariExtensionRecordStore store(platform::LogSink* log = nullptr) const {
        return FileSafariExtensionRecordStore(
            [home = home_](uid_t uid) -> std::optional<FileSafariExtensionRecordStore::Account> {
                if (uid != childUid) return std::nullopt;
                return FileSafariExtensionRecordStore::Account{.home = home, .primaryGroup = childGroup};
            },
            [] { return true; }, log);
    }

    fs::path settingsPath() const { return platform::safariExtensionSettingsPath(home_); }

    // The settings file's folders, made and owned by the child as Safari would.
    void makeSettingsFolder() const {
        fs::path folder = home_;
        for (const auto& part : fs::path(platform::safariExtensionSettingsRelativePath).parent_path()) {
            folder /= part;
            fs::create_directories(folder);
            ASSERT_EQ(::chown(folder.c_str(), childUid, childGroup), 0);
        }
    }

    static std::string uid() { return std::to_string(childUid); }

    TemporaryDirectory temporary_;
    fs::path home_ = temporary_.path() / "home" / "kid";
    fs::path outside_ = temporary_.path() / "outside";
};

TEST_F(ChildHomeTest, NoFileIsMissingAndAFileIsReadWhole) {
    EXPECT_EQ(store().read(uid()), Read::missing()) << "no folders at all";
    makeSettingsFolder();
    EXPECT_EQ(store().read(uid()), Read::missing()) << "folders but no file";

    const std::string settings = testing::settingsXml(testing::fullyOnEntry());
    writeText(settingsPath(), settings);
    EXPECT_EQ(store().read(uid()), Read::data(settings));
}

// A child's settings file of 400,000 nested arrays once took the daemon down at every sweep: it is
// read, never parsed, and reads as no record, as a file that is no property list does; the log says
// so once until the file is within bounds again.
TEST_F(ChildHomeTest, ANestedFileReadsAsNoRecordAndIsSaidOnceUntilItIsWithinBoundsAgain) {
    makeSettingsFolder();
    std::string deep = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    for (int i = 0; i < 400'000; ++i) deep += "<array>";
    for (int i = 0; i < 400'000; ++i) deep += "</array>";
    deep += "</plist>";
    writeText(settingsPath(), deep);
    const std::string bundleId(testing::lumiskExtensionId);

    platform::CapturingLogSink log;
    const auto records = store(&log);
    for (int sweep = 0; sweep < 3; ++sweep) {
        const Read read = records.read(uid());
        ASSERT_EQ(read.kind, Read::Kind::data);
        EXPECT_EQ(SafariExtensionRecord::state(read.text, bundleId), SafariExtensionRecord::State::absent());
        EXPECT_EQ(SafariExtensionRecord::turnedOn(read.text, bundleId, {}), std::nullopt);
    }
    const std::string said = "The Safari extension settings of uid " + uid() +
                             " are taken as unreadable: the property list nests deeper than 128 levels.";
    EXPECT_EQ(log.messages("lumisk"), std::vector<std::string>{said});

    writeText(settingsPath(), testing::settingsXml(testing::fullyOnEntry()));
    EXPECT_EQ(records.read(uid()).kind, Read::Kind::data);
    writeText(settingsPath(), deep);
    EXPECT_EQ(records.read(uid()).kind, Read::Kind::data);
    EXPECT_EQ(log.messages("lumisk"), (std::vector<std::string>{said, said}));
}

TEST_F(ChildHomeTest, ARewrittenFileBelongsToTheChildAndKeepsItsGroupAndMode) {
    struct Case {
        const char* name;
        std::optional<std::pair<gid_t, mode_t>> former;  // group and mode of the file before, if any
        gid_t group;
        mode_t mode;
    };
    const Case cases[] = {
        {"former group and mode kept", std::pair<gid_t, mode_t>{47099, 0640}, 47099, 0640},
        {"set-id bits dropped", std::pair<gid_t, mode_t>{47099, 06755}, 47099, 0755},
        {"no former file: the child's group and 0644", std::nullopt, childGroup, 0644},
    };
    makeSettingsFolder();
    for (const Case& c : cases) {
        fs::remove(settingsPath());
        if (c.former) {
            writeText(settingsPath(), "old");
            ASSERT_EQ(::chown(settingsPath().c_str(), 0, c.former->first), 0);
            ASSERT_EQ(::chmod(settingsPath().c_str(), c.former->second), 0);
        }

        ASSERT_TRUE(store().write(uid(), "new bytes")) << c.name;

        const struct stat info = statusOf(settingsPath());
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.name;
        EXPECT_EQ(info.st_uid, childUid) << c.name;
        EXPECT_EQ(info.st_gid, c.group) << c.name;
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
        EXPECT_EQ(readText(settingsPath()), "new bytes") << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(settingsPath().parent_path()), fs::directory_iterator()), 1)
            << c.name << ": no temporary file is left";
    }
}

TEST_F(ChildHomeTest, LinksAndPipesPlantedByTheChildAreNeverFollowed) {
    // A complete settings tree outside the home that a link could lead to.
    const fs::path outsideSettings = platform::safariExtensionSettingsPath(outside_);
    fs::create_directories(outsideSettings.parent_path());
    const std::string outsideBytes = testing::settingsXml(testing::fullyOnEntry());
    writeText(outsideSettings, outsideBytes);
    const auto outsideUnchanged = [&](const char* name) {
        EXPECT_EQ(readText(outsideSettings), outsideBytes) << name;
        const struct stat info = statusOf(outsideSettings);
        EXPECT_EQ(info.st_uid, 0u) << name;
        EXPECT_EQ(info.st_mode & 07777, 0644u) << name;
    };
    ASSERT_EQ(::chmod(outsideSettings.c_str(), 0644), 0);

    struct Case {
        const char* name;
        std::function<void()> plant;
        bool writeRefused;  // a link at the file itself is replaced, not followed
    };
    const fs::path library = home_ / "Library";
    const Case cases[] = {
        {"linked folder at the top", [&] { fs::create_directory_symlink(outside_ / "Library", library); }, true},
        {"linked folder deep down",
         [&] {
             makeSettingsFolder();
             fs::remove(settingsPath().parent_path());
             fs::create_directory_symlink(outsideSettings.parent_path(), settingsPath().parent_path());
         },
         true},
        {"link at the file",
         [&] {
             makeSettingsFolder();
             fs::create_symlink(outsideSettings, settingsPath());
         },
         false},
        {"FIFO at the file",
         [&] {
             makeSettingsFolder();
             ASSERT_EQ(::mkfifo(settingsPath().c_str(), 0666), 0);
         },
         false},
        {"a file where a folder should be",
         [&] {
             fs::create_directories(home_);
             writeText(library, "not a folder");
         },
         true},
    };
    for (const Case& c : cases) {
        fs::remove_all(library);
        c.plant();

        const Read read = store().read(uid());
        EXPECT_EQ(read.kind, Read::Kind::failed) << c.name << ": " << read.text;
        outsideUnchanged(c.name);

        EXPECT_EQ(store().write(uid(), "planted"), !c.writeRefused) << c.name;
        outsideUnchanged(c.name);
        if (!c.writeRefused) {
            // The planted entry itself was replaced by a file of the child's.
            EXPECT_EQ(readText(settingsPath()), "planted") << c.name;
            EXPECT_EQ(statusOf(settingsPath()).st_uid, childUid) << c.name;
        }
    }
}

TEST_F(ChildHomeTest, ARefusedReadIsNoFullDiskAccessAndTheProcessSaysItLacksIt) {
    makeSettingsFolder();
    writeText(settingsPath(), "secret");
    ASSERT_EQ(::chmod(settingsPath().c_str(), 0600), 0);
    ASSERT_EQ(::chown(settingsPath().c_str(), childUid, childGroup), 0);

    // In a process of another account, as a daemon without the capability would be.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        const FileSafariExtensionRecordStore real(
            [home = home_](uid_t) {
                return std::optional(FileSafariExtensionRecordStore::Account{.home = home, .primaryGroup = childGroup});
            },
            platform::mayReadEveryFile);
        const bool access = real.hasFullDiskAccess();
        const Read read = real.read(uid());
        ::_exit((access ? 10 : 0) + static_cast<int>(read.kind));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Read::Kind::noFullDiskAccess)) << "no access, and a refused read";
    EXPECT_TRUE(FileSafariExtensionRecordStore().hasFullDiskAccess()) << "root may read every file";
}

// The store as the daemon builds it, with a real child account from the user database.
TEST(FileSafariExtensionRecordStoreRealAccountTest, ARealChildsFileIsReadAndRewrittenInItsHome) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an account";
    const auto account = testing::TemporaryAccount::create("nvsafari");
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    const gid_t group = (*account)->gid();
    const fs::path home = (*account)->home();

    const FileSafariExtensionRecordStore store;
    ASSERT_EQ(store.path(std::to_string(uid)), platform::safariExtensionSettingsPath(home));
    EXPECT_EQ(store.read(std::to_string(uid)), Read::missing());

    fs::create_directories(platform::safariExtensionSettingsPath(home).parent_path());
    ASSERT_TRUE(store.write(std::to_string(uid), "bytes"));
    const struct stat info = statusOf(platform::safariExtensionSettingsPath(home));
    EXPECT_EQ(info.st_uid, uid);
    EXPECT_EQ(info.st_gid, group);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(store.read(std::to_string(uid)), Read::data("bytes"));
}

}  // namespace
}  // namespace norvale::daemon::safari_extension_record_store_test
