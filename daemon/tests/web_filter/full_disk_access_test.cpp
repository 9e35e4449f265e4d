// The access record goes where the diagnostic log may go and nowhere else: never through a link in
// place of the log's folder, nor into a folder another user owns.

#include "web_filter/full_disk_access.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using contracts::LumiskAccessStatus;

const contracts::Timestamp kChecked = contracts::Timestamp{std::chrono::sys_days(std::chrono::year{2026} / 3 / 14)};

class LumiskAccessRecordTest : public ::testing::Test {
protected:
    fs::path logFile() const { return root / "data/logs/monitor.jsonl"; }
    MonitorDiagnostics diagnostics() const {
        return MonitorDiagnostics({.enabled = true, .filePath = logFile()}, clock, testing::systemFiles(),
                                  [](std::string_view) {});
    }
    bool writeRecord() const {
        return writeLumiskAccessStatus(diagnostics(), {.fullDiskAccess = true, .checkedAtUtc = kChecked});
    }

    testing::TemporaryDirectory root;
    testing::TemporaryDirectory elsewhere;  // where a link would carry the files
    platform::testing::FakeWallClock clock{kChecked};
};

TEST_F(LumiskAccessRecordTest, TheRecordGoesOnlyWhereTheLogMayGo) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& logs, const fs::path& elsewhere)> lay;
        bool written;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"the log's own folder", [](const fs::path& logs, const fs::path&) { fs::create_directory(logs); }, true},
        {"a link in place of the folder",
         [](const fs::path& logs, const fs::path& target) { fs::create_directory_symlink(target, logs); }, false},
        {"a folder another user owns",
         [](const fs::path& logs, const fs::path&) {
             fs::create_directory(logs);
             ASSERT_EQ(::chown(logs.c_str(), 65534, 65534), 0);
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const fs::path logs = logFile().parent_path();
        fs::remove_all(root / "data");
        fs::create_directory(root / "data");
        c.lay(logs, elsewhere.path());

        EXPECT_EQ(writeRecord(), c.written);
        diagnostics().write("tick", LumiskAccessStatus{});
        EXPECT_EQ(fs::exists(logs / "lumisk-access.json"), c.written);
        EXPECT_EQ(fs::exists(logFile()), c.written) << "the log and the record agree on the folder";
        EXPECT_TRUE(testing::TemporaryDirectory::names(elsewhere.path()).empty()) << "nothing through the link";
        if (c.written) {
            const auto read = LumiskAccessStatus::read(logs / "lumisk-access.json");
            ASSERT_TRUE(read);
            EXPECT_TRUE(read->fullDiskAccess);
            EXPECT_EQ(read->checkedAtUtc, kChecked);
            EXPECT_EQ(platform::permissionsOf(logs / "lumisk-access.json"), mode_t{0644});
        }
    }
}

TEST_F(LumiskAccessRecordTest, AMissingFolderIsNotMade) {
    EXPECT_FALSE(writeRecord());
    EXPECT_FALSE(fs::exists(logFile().parent_path()));
}

}  // namespace
}  // namespace norvale::daemon
