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

std::string ownFolderName() { return "norvale-vantor-" + std::to_string(::geteuid()); }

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

TEST(UserTemporaryFolder, IsMadePrivateAndAnExistingOneIsClosed) {
    TemporaryFolder base;
    const auto made = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(made->path(), base / ownFolderName());
    EXPECT_EQ(modeOf(made->path()), 0700u);

    ::chmod(made->path().c_str(), 0755);
    const auto again = UserTemporaryFolder::open(base.path());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(modeOf(again->path()), 0700u);
}

TEST(UserTemporaryFolder, ALinkOrAFileInItsPlaceIsRefused) {
    TemporaryFolder base;
    TemporaryFolder elsewhere;
    fs::create_symlink(elsewhere.path(), base / ownFolderName());
    const auto linked = UserTemporaryFolder::open(base.path());
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().code, "unsafe_temporary_folder");
    EXPECT_TRUE(TemporaryFolder::names(elsewhere.path()).empty());

    TemporaryFolder other;
    other.write(ownFolderName(), "a file");
    const auto file = UserTemporaryFolder::open(other.path());
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().code, "unsafe_temporary_folder");
}

TEST(UserTemporaryFolder, AFolderOfAnotherAccountIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    TemporaryFolder base;
    fs::create_directory(base / ownFolderName());
    ASSERT_EQ(::chown((base / ownFolderName()).c_str(), 65534, 65534), 0);
    const auto opened = UserTemporaryFolder::open(base.path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, "unsafe_temporary_folder");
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
    EXPECT_TRUE(TemporaryFolder::names(base.path()) == std::vector<std::string>{ownFolderName()});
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
