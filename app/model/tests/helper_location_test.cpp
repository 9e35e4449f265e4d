#include "model/helper_location.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace norvale::app {
namespace {

namespace fs = std::filesystem;

// A folder beside the test program (in the build tree, whose folders only root may write when the
// tests run as root), unlike the system's temporary folder, which everyone may write.
class RootOnlyFolder {
public:
    RootOnlyFolder() {
        std::string pattern = (fs::read_symlink("/proc/self/exe").parent_path() / "helper-location-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~RootOnlyFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    RootOnlyFolder(const RootOnlyFolder&) = delete;
    RootOnlyFolder& operator=(const RootOnlyFolder&) = delete;

    const fs::path& path() const { return path_; }

    fs::path file(const fs::path& relative, mode_t mode = 0755) const {
        const auto file = path_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "echo helper\n";
        ::chmod(file.c_str(), mode);
        return file;
    }

private:
    fs::path path_;
};

class HelperLocation : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the development copy";
        if (folder.path().empty() || rootControlledPath(folder.file("probe")).empty()) {
            GTEST_SKIP() << "the build tree lies in a folder others may write";
        }
    }

    RootOnlyFolder folder;
};

TEST_F(HelperLocation, TheInstalledScriptWinsWhenItExists) {
    const auto installed = folder.file("installed/helper");
    const auto development = folder.file("dev/helper");
    EXPECT_EQ(helperPath({installed, development}), installed);
}

TEST_F(HelperLocation, TheDevelopmentCopyIsUsedOnlyWhenNobodyButRootCouldHaveChangedIt) {
    struct Case {
        std::string name;
        std::function<fs::path()> make;  // returns the development path to look at
        bool used;
    };
    const uid_t nobody = 65534;
    const std::vector<Case> cases = {
        {"root's own, closed", [&] { return folder.file("a/helper"); }, true},
        {"writable by its group", [&] { return folder.file("b/helper", 0775); }, false},
        {"writable by anyone", [&] { return folder.file("c/helper", 0757); }, false},
        {"owned by another account",
         [&] {
             const auto file = folder.file("d/helper");
             EXPECT_EQ(::chown(file.c_str(), nobody, nobody), 0);
             return file;
         },
         false},
        {"in a folder anyone may write",
         [&] {
             const auto file = folder.file("e/open/helper");
             ::chmod(file.parent_path().c_str(), 0777);
             return file;
         },
         false},
        {"in a folder of another account",
         [&] {
             const auto file = folder.file("f/theirs/helper");
             EXPECT_EQ(::chown(file.parent_path().c_str(), nobody, nobody), 0);
             return file;
         },
         false},
        {"a folder that is no regular file", [&] {
             fs::create_directories(folder.path() / "g/helper");
             return folder.path() / "g/helper";
         },
         false},
    };
    const auto installed = folder.path() / "not-installed/helper";
    for (const auto& c : cases) {
        const auto development = c.make();
        EXPECT_EQ(helperPath({installed, development}), c.used ? development : installed) << c.name;
    }
}

TEST_F(HelperLocation, ALinkIsJudgedAndRunByWhatItPointsTo) {
    const auto real = folder.file("real/helper");
    const auto elsewhere = folder.file("open/helper");
    ::chmod(elsewhere.parent_path().c_str(), 0777);

    // A link that anyone could change leads to the closed file: the resolved path is what runs.
    fs::create_directories(folder.path() / "links");
    ::chmod((folder.path() / "links").c_str(), 0777);
    fs::create_symlink(real, folder.path() / "links/to-real");
    EXPECT_EQ(helperPath({folder.path() / "missing", folder.path() / "links/to-real"}), real);

    // A link in a closed folder to a file that anyone could replace is not trusted.
    fs::create_directories(folder.path() / "closed");
    fs::create_symlink(elsewhere, folder.path() / "closed/to-open");
    EXPECT_EQ(helperPath({folder.path() / "missing", folder.path() / "closed/to-open"}), folder.path() / "missing");
}

TEST_F(HelperLocation, WithNeitherScriptTheInstalledPathIsReturnedAnyway) {
    const auto installed = folder.path() / "missing/helper";
    EXPECT_EQ(helperPath({installed, folder.path() / "missing/dev-helper"}), installed);
}

}  // namespace
}  // namespace norvale::app
