#include "state/credential_store_report.hpp"

#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "entry_test_support.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon {
namespace {

using Json = contracts::coding::Json;

TEST(CredentialStoreReportTest, WritesOneEventPerSecretStoreEventInOrder) {
    testing::TemporaryDirectory root;
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics diagnostics({.enabled = true, .filePath = root / "monitor.jsonl"}, clock, ::norvale::daemon::testing::systemFiles());
    const SecretStoreReport report = credentialStoreReport(diagnostics);

    report(SecretStoreHardened{"/data/state", "directory", "0755", "0700", 501, 0});
    report(SecretStoreMigrated{"/data/state/remote-sync-credential.secret", true, true, std::nullopt});
    report(SecretStoreChecked{"/data/state/remote-sync-device-key.secret", false, std::nullopt, "0700", std::nullopt});
    report(SecretStoreChecked{"/data/state/remote-sync-credential.secret", true, "0600", "0700", 0u});

    const auto lines = testing::jsonLines(root / "monitor.jsonl");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["event"], "credential_store_hardened");
    EXPECT_EQ(lines[0]["payload"], (Json{{"path", "/data/state"}, {"kind", "directory"}, {"mode_before", "0755"},
                                         {"mode_after", "0700"}, {"owner_before", 501}, {"owner_after", 0}}));
    EXPECT_EQ(lines[1]["event"], "credential_store_migrated");
    EXPECT_EQ(lines[1]["payload"], (Json{{"path", "/data/state/remote-sync-credential.secret"}, {"from", "keychain"},
                                         {"copied", true}, {"legacy_deleted", true}}));
    EXPECT_EQ(lines[2]["event"], "credential_store_checked");
    EXPECT_EQ(lines[2]["payload"], (Json{{"path", "/data/state/remote-sync-device-key.secret"}, {"exists", false},
                                         {"directory_mode", "0700"}}));
    EXPECT_EQ(lines[3]["payload"], (Json{{"path", "/data/state/remote-sync-credential.secret"}, {"exists", true},
                                         {"file_mode", "0600"}, {"directory_mode", "0700"}, {"owner", 0}}));
}

}  // namespace
}  // namespace norvale::daemon
