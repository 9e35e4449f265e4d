#include "norvale/platform/root_only_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;

// The temporary folder lies in /tmp, which is sticky, so files below a root-owned 0700 folder there
// count as root's.
class RootOnlyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the files";
        ::chmod(folder_.path().c_str(), 0755);
        file_ = folder_.write("Norvale/vantor-safeguards.json", "{}");
        ::chmod(file_.parent_path().c_str(), 0755);
        ::chmod(file_.c_str(), 0644);
    }

    testing::TemporaryFolder folder_;
    fs::path file_;
};

TEST_F(RootOnlyFileTest, ReadsAFileThatOnlyRootCanHaveWritten) {
    EXPECT_EQ(readRootOnlyFile(file_, 100).value(), "{}");
    EXPECT_EQ(readRootOnlyFile(file_, 1).error().code, "too_large");
    EXPECT_EQ(readRootOnlyFile(file_.parent_path() / "absent.json", 100).error().code, "not_found");
}

TEST_F(RootOnlyFileTest, RefusesFilesOthersCouldHavePlantedOrChanged) {
    struct Case {
        const char* what;
        void (*spoil)(const fs::path& file);
        const char* code;
    };
    const Case cases[] = {
        {"file writable by its group", [](const fs::path& f) { ::chmod(f.c_str(), 0664); }, "untrusted"},
        {"file writable by all", [](const fs::path& f) { ::chmod(f.c_str(), 0646); }, "untrusted"},
        {"file of another owner", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 1000, 0), 0); }, "untrusted"},
        {"own folder writable by all, even sticky",
         [](const fs::path& f) { ::chmod(f.parent_path().c_str(), 01777); }, "untrusted"},
        {"own folder of another owner",
         [](const fs::path& f) { ASSERT_EQ(::chown(f.parent_path().c_str(), 1000, 0), 0); }, "untrusted"},
        {"folder above writable by its group",
         [](const fs::path& f) { ::chmod(f.parent_path().parent_path().c_str(), 0775); }, "untrusted"},
        {"folder on the way is a link",
         [](const fs::path& f) {
             const fs::path real = f.parent_path().parent_path() / "Real";
             fs::rename(f.parent_path(), real);
             fs::create_directory_symlink(real, f.parent_path());
         },
         "untrusted"},
        {"file is a link",
         [](const fs::path& f) {
             fs::rename(f, f.string() + ".real");
             fs::create_symlink(f.string() + ".real", f);
         },
         "not_regular"},
        {"file is a pipe without a writer",
         [](const fs::path& f) {
             fs::remove(f);
             ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
         },
         "not_regular"},
    };
    for (const Case& c : cases) {
        testing::TemporaryFolder folder;
        ::chmod(folder.path().c_str(), 0755);
        const fs::path file = folder.write("Norvale/vantor-safeguards.json", "{}");
        ::chmod(file.parent_path().c_str(), 0755);
        ::chmod(file.c_str(), 0644);
        c.spoil(file);
        const auto read = readRootOnlyFile(file, 100);
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_EQ(read.error().code, c.code) << c.what;
    }
    EXPECT_EQ(readRootOnlyFile("relative/file.json", 100).error().code, "untrusted");
}

}  // namespace
}  // namespace norvale::platform
