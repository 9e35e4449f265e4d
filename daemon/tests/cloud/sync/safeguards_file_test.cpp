// The one rewrite path of the safeguards file: a root daemon touches only a regular root-owned
// file that no one else can write, keeps the file's owner and mode, and keeps a change saved by the
// app between its read and its replace.

#include "cloud/sync/safeguards_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "../../support/temporary_directory.hpp"
#include "cloud/sync/watched_account_reconciler.hpp"
#include "cloud/sync/watched_account_store.hpp"
#include "cloud/sync/web_monitoring_pick_store.hpp"

namespace norvale::daemon {
namespace safeguards_file_cases {

using Json = nlohmann::json;

struct FileStatus {
    uid_t owner;
    gid_t group;
    mode_t mode;
    ino_t inode;
};

FileStatus statusOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return {info.st_uid, info.st_gid, info.st_mode & 07777, info.st_ino};
}

class RootOnly : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: file owners";
    }
    testing::TemporaryDirectory folder;
    std::filesystem::path path = folder / "vantor-safeguards.json";
    LiveSafeguardsFileAccess rootReader{true};
};

TEST_F(RootOnly, ARewriteKeepsTheOwnerGroupAndMode) {
    folder.write("vantor-safeguards.json", R"({"watchedAccountUids":[]})");
    ASSERT_EQ(::chown(path.c_str(), 0, 4), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SafeguardsFileWatchedAccountStore store(path.string(), rootReader);
    ASSERT_TRUE(store.saveUids({"1501"}));
    const FileStatus after = statusOf(path);
    EXPECT_EQ(after.owner, 0u);
    EXPECT_EQ(after.group, 4u);
    EXPECT_EQ(after.mode, 0640u);
    EXPECT_EQ(Json::parse(testing::TemporaryDirectory::read(path))["watchedAccountUids"], Json::array({"1501"}));
}

TEST_F(RootOnly, APlantedOrOpenFileIsNeitherTrustedNorReplaced) {
    const auto target = folder.write("elsewhere.json", R"({"watchedAccountUids":["1001"]})");
    const struct {
        const char* label;
        std::function<void()> plant;
        const char* code;
    } cases[] = {
        {"a link", [&] { std::filesystem::create_symlink(target, path); }, "not_regular"},
        {"a folder", [&] { std::filesystem::create_directory(path); }, "not_regular"},
        {"a file others can write",
         [&] {
             folder.write("vantor-safeguards.json", R"({"watchedAccountUids":["1001"]})");
             ::chmod(path.c_str(), 0666);
         },
         "untrusted"},
        {"a file its group can write",
         [&] {
             folder.write("vantor-safeguards.json", R"({"watchedAccountUids":["1001"]})");
             ::chmod(path.c_str(), 0664);
         },
         "untrusted"},
        {"a child's file",
         [&] {
             folder.write("vantor-safeguards.json", R"({"watchedAccountUids":["1001"]})");
             ::chmod(path.c_str(), 0644);
             ::chown(path.c_str(), 4321, 4321);
         },
         "untrusted"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(path);
        c.plant();
        const auto before = statusOf(path);
        SafeguardsFileWatchedAccountStore store(path.string(), rootReader);
        WatchedAccountSet live({"1001"});
        WatchedAccountReconciler reconciler(store, live, nullptr);
        const Json bindings = Json::parse(R"([{"user_sid":"1501"}])");
        const auto record = reconciler.reconcile(WatchedAccountBindings::parse(&bindings, 1000), std::nullopt, "mac-1",
                                                 std::nullopt, std::nullopt, "remote_policy_refresh");
        EXPECT_EQ(record.status, "error") << c.label;
        EXPECT_EQ(store.loadUids().error().code, c.code) << c.label;
        SafeguardsFileWebMonitoringPickStore picks(path.string(), rootReader);
        EXPECT_FALSE(picks.forget({"1001"})) << c.label;
        EXPECT_FALSE(picks.saveServerLevels({{"1001", "off"}})) << c.label;

        const auto after = statusOf(path);
        EXPECT_EQ(after.inode, before.inode) << c.label << ": nothing replaced";
        EXPECT_EQ(after.mode, before.mode) << c.label;
        EXPECT_EQ(live.current(), std::set<std::string>{"1001"}) << c.label;
        EXPECT_EQ(testing::TemporaryDirectory::read(target), R"({"watchedAccountUids":["1001"]})") << c.label;
    }
}

// The machine's file system, with the app saving the file once (or every time) between the
// store's read and its replace.
class AppSavesMeanwhile final : public SafeguardsFileAccess {
public:
    explicit AppSavesMeanwhile(std::function<void()> save) : save_(std::move(save)) {}

    std::expected<SafeguardsFileContent, SafeguardsFileError> read(const std::string& path) const override {
        return live_.read(path);
    }
    std::expected<bool, SafeguardsFileError> replaceIfUnchanged(const std::string& path,
                                                                const SafeguardsFileContent& seen,
                                                                std::string_view text) const override {
        if (everyTime || replaces == 0) save_();
        ++replaces;
        return live_.replaceIfUnchanged(path, seen, text);
    }

    bool everyTime = false;
    mutable int replaces = 0;

private:
    LiveSafeguardsFileAccess live_{::geteuid() == 0};
    std::function<void()> save_;
};

TEST(SafeguardsFileRewrite, AChangeSavedBetweenReadAndReplaceIsKept) {
    testing::TemporaryDirectory folder;
    const auto path = folder.write("vantor-safeguards.json", R"({"childWebMonitoring":{"1501":"off","1502":"sites"}})");
    ::chmod(path.c_str(), 0644);
    int saves = 0;
    AppSavesMeanwhile app([&] {
        ++saves;
        Json object = Json::parse(testing::TemporaryDirectory::read(path));
        object["remoteDeviceName"] = "Den " + std::to_string(saves);
        folder.write("vantor-safeguards.json", object.dump());
    });

    SafeguardsFileWebMonitoringPickStore picks(path.string(), app);
    ASSERT_TRUE(picks.forget({"1501"}));
    EXPECT_EQ(app.replaces, 2) << "the edit is redone once on the app's content";
    const Json after = Json::parse(testing::TemporaryDirectory::read(path));
    EXPECT_EQ(after, Json::parse(R"({"childWebMonitoring":{"1502":"sites"},"remoteDeviceName":"Den 1"})"));

    // A file that changes under every try is left as the app wrote it last, and the store says so.
    app.everyTime = true;
    const auto refused = picks.forget({"1502"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "changed_meanwhile");
    EXPECT_EQ(app.replaces, 2 + SafeguardsFile::maxAttempts);
    EXPECT_EQ(Json::parse(testing::TemporaryDirectory::read(path))["childWebMonitoring"],
              Json::parse(R"({"1502":"sites"})"));
    EXPECT_EQ(testing::TemporaryDirectory::names(folder.path()), std::vector<std::string>{"vantor-safeguards.json"})
        << "no temporary file is left";
}

}  // namespace safeguards_file_cases
}  // namespace norvale::daemon
