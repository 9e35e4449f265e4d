#include "model/user_temporary_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryFolder;

mode_t modeOf(const fs::path& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The old fixed name, which another account could take first.
std::string fixedFolderName() { return "norvale-vantor-" + std::to_string(::geteuid()); }

bool isOwnFolderName(const std::string& name) {
    return std::regex_match(name, std::regex(fixedFolderName() + "-[A-Za-z0-9]{6}"));
}

TEST(UserTemporaryFolder, TheBaseIsTheRuntimeFolderElseTmpdirElseTmp) {
    struct Case {
        std::optional<std::string_view> runtime;
        std::optional<std::string_view> tmpdir;
        fs::path base;
    };
    const std::vector<Case> cases = {
        {"/run/user/1000", "/var/tmp", "/run/user/1000"},
        {std::nullopt, "/var/tmp", "/var/tmp"},
        {"", "/var/tmp", "/var/tmp"},
        {"relative/run", "/var/tmp", "/var/tmp"},
        {std::nullopt, std::nullopt, "/tmp"},
        {"", "", "/tmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(temporaryBase(c.runtime, c.tmpdir), c.base)
            << c.runtime.value_or("(unset)") << " " << c.tmpdir.value_or("(unset)");
    }
}

TEST(UserTemporaryFolder, IsMadeWithARandomNamePrivateAndKeptForTheProcess) {
    TemporaryFolder base;
    const auto made = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(made->path().parent_path(), base.path());
    EXPECT_TRUE(isOwnFolderName(made->path().filename().string())) << made->path();
    EXPECT_EQ(modeOf(made->path()), 0700u);
    EXPECT_EQ(UserTemporaryFolder::madeUnder(base.path()), made->path());

    // The same folder for the rest of the process, closed again when its mode was widened.
    ::chmod(made->path().c_str(), 0755);
    const auto again = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->path(), made->path());
    EXPECT_EQ(modeOf(again->path()), 0700u);

    // Removed by someone else, it is made anew.
    fs::remove(made->path());
    const auto anew = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(anew.has_value());
    EXPECT_NE(anew->path(), made->path());
    EXPECT_TRUE(fs::is_directory(anew->path()));
}

// Another account can no longer take the app's folder first: whatever lies at the old fixed name,
// or at any name it guesses, blocks nothing and is left alone.
TEST(UserTemporaryFolder, WhatOthersPutInTheSharedFolderFirstBlocksNothing) {
    TemporaryFolder base;
    TemporaryFolder elsewhere;
    fs::create_symlink(elsewhere.path(), base / fixedFolderName());
    base.write(fixedFolderName() + "-AAAAAA", "a file where a guess goes");
    if (::geteuid() == 0) {
        fs::create_directory(base / (fixedFolderName() + "-BBBBBB"));
        ASSERT_EQ(::chown((base / (fixedFolderName() + "-BBBBBB")).c_str(), 65534, 65534), 0);
    }
    const auto opened = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_TRUE(isOwnFolderName(opened->path().filename().string()));
    struct stat status{};
    ASSERT_EQ(::lstat(opened->path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(TemporaryFolder::names(elsewhere.path()).empty()) << "nothing went through the link";
    EXPECT_EQ(TemporaryFolder::read(base / (fixedFolderName() + "-AAAAAA")), "a file where a guess goes");
}

TEST(UserTemporaryFolder, AMissingBaseIsUnavailable) {
    TemporaryFolder base;
    const auto opened = UserTemporaryFolder::open(base / "gone");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, "temporary_folder_unavailable");
}

TEST(HelperInputFile, IsANewlyNamedFileWithItsModeAndContentsRemovedWithItsOwner) {
    TemporaryFolder base;
    const auto folder = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(folder.has_value());
    fs::path credentialsPath;
    {
        const auto credentials = folder->createInputFile("credentials", R"({"password":"s3cret"})", 0600);
        const auto record = folder->createInputFile("handoff", "{}");
        ASSERT_TRUE(credentials.has_value() && record.has_value());
        credentialsPath = credentials->path();
        EXPECT_TRUE(std::regex_match(credentialsPath.filename().string(),
                                     std::regex("norvale-credentials-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json")))
            << credentialsPath;
        EXPECT_EQ(credentialsPath.parent_path(), folder->path());
        EXPECT_TRUE(credentialsPath.is_absolute());
        EXPECT_EQ(modeOf(credentialsPath), 0600u);
        EXPECT_EQ(TemporaryFolder::read(credentialsPath), R"({"password":"s3cret"})");
        EXPECT_EQ(TemporaryFolder::read(record->path()), "{}");
        EXPECT_EQ(TemporaryFolder::names(folder->path()).size(), 2u);
    }
    EXPECT_TRUE(TemporaryFolder::names(folder->path()).empty()) << "both files go with their owners";
    EXPECT_FALSE(fs::exists(credentialsPath));
}

TEST(HelperInputFile, AMovedFileIsRemovedOnceByItsLastOwner) {
    TemporaryFolder base;
    const auto folder = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(folder.has_value());
    auto first = folder->createInputFile("safeguards", "{}");
    ASSERT_TRUE(first.has_value());
    const auto path = first->path();
    {
        HelperInputFile moved = std::move(*first);
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(HelperInputFile, APurposeThatIsNotAPlainWordIsRefused) {
    TemporaryFolder base;
    const auto folder = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(folder.has_value());
    for (const std::string purpose : {"", "../escape", "a/b", "two words"}) {
        const auto file = folder->createInputFile(purpose, "{}");
        ASSERT_FALSE(file.has_value()) << purpose;
        EXPECT_EQ(file.error().code, "temporary_file_failed");
    }
    EXPECT_TRUE(TemporaryFolder::names(folder->path()).empty());
    const auto left = TemporaryFolder::names(base.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(isOwnFolderName(left[0])) << left[0];
}

TEST(HelperInputFile, FilesOfOneRunShareAUuidAndTheAtomicOneAppearsWhole) {
    TemporaryFolder base;
    const auto folder = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(folder.has_value());
    const std::string uuid = UserTemporaryFolder::newFileUuid();
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << uuid;
    {
        const auto record = folder->writeInputFileAtomically("handoff", uuid, "{\n}\n");
        const auto credentials = folder->createInputFileWithUuid("handoff-creds", uuid, "{}", 0600);
        ASSERT_TRUE(record.has_value()) << record.error().message;
        ASSERT_TRUE(credentials.has_value()) << credentials.error().message;
        EXPECT_EQ(record->path(), folder->path() / ("norvale-handoff-" + uuid + ".json"));
        EXPECT_EQ(credentials->path(), folder->path() / ("norvale-handoff-creds-" + uuid + ".json"));
        EXPECT_EQ(TemporaryFolder::read(record->path()), "{\n}\n");
        EXPECT_EQ(modeOf(record->path()) & 0600u, 0600u);
        EXPECT_EQ(modeOf(credentials->path()), 0600u);
        EXPECT_EQ(TemporaryFolder::names(folder->path()).size(), 2u) << "no partial file stays";

        // The same name again replaces nothing, and leaves no partial file either.
        const auto again = folder->writeInputFileAtomically("handoff", uuid, "other");
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().code, "temporary_file_failed");
        EXPECT_EQ(TemporaryFolder::read(record->path()), "{\n}\n");
        EXPECT_EQ(TemporaryFolder::names(folder->path()).size(), 2u);
    }
    EXPECT_TRUE(TemporaryFolder::names(folder->path()).empty());

    for (const std::string bad : {"", "../x", "a b"}) {
        EXPECT_FALSE(folder->writeInputFileAtomically("handoff", bad, "{}").has_value()) << bad;
        EXPECT_FALSE(folder->createInputFileWithUuid("handoff", bad, "{}", 0600).has_value()) << bad;
    }
    EXPECT_TRUE(TemporaryFolder::names(folder->path()).empty());
}

}  // namespace
}  // namespace norvale::app
