#include "diagnostics/startup_records.hpp"

#include <gtest/gtest.h>

#include "diagnostics/diagnostic_style.hpp"

namespace norvale::daemon {
namespace {

using platform::SystemIntegrityProtectionState;

template <class Record>
std::string encoded(const Record& record) {
    return contracts::coding::Encoder(diagnosticStyle).encode(record).value();
}

TEST(StartupRecords, StartRecordFollowsTheStartOutcome) {
    EXPECT_EQ(encoded(VantorStartRecord::from({false, 1, true, std::nullopt, std::nullopt})),
              R"({"beacon_sent":true,"starts_since_boot":1,"unclean_previous":false})");
    EXPECT_EQ(encoded(VantorStartRecord::from({true, 7, false, std::nullopt, 45})),
              R"({"beacon_sent":false,"starts_since_boot":7,"unclean_previous":true,"watchdog_stall_seconds":45})");
}

TEST(StartupRecords, IntegrityProtectionRecordCarriesConfigOrReason) {
    EXPECT_EQ(encoded(SystemIntegrityProtectionRecord::from(SystemIntegrityProtectionState::enabled())),
              R"({"csr_active_config":0,"system_integrity_protection":"enabled"})");
    EXPECT_EQ(encoded(SystemIntegrityProtectionRecord::from(SystemIntegrityProtectionState::disabled(0xffffffffu))),
              R"({"csr_active_config":4294967295,"system_integrity_protection":"disabled"})");
    EXPECT_EQ(encoded(SystemIntegrityProtectionRecord::from(
                  SystemIntegrityProtectionState::unknown("csr_get_active_config unavailable"))),
              R"({"reason":"csr_get_active_config unavailable","system_integrity_protection":"unknown"})");
}

TEST(StartupRecords, CredentialStoreAndWatchdogRecordsLeaveOutWhatIsAbsent) {
    EXPECT_EQ(encoded(CredentialStoreChecked{"/data/state/a.secret", false, std::nullopt, "0700", std::nullopt}),
              R"({"directory_mode":"0700","exists":false,"path":"/data/state/a.secret"})");
    EXPECT_EQ(encoded(CredentialStoreChecked{"/data/state/a.secret", true, "0600", "0700", 0}),
              R"({"directory_mode":"0700","exists":true,"file_mode":"0600","owner":0,"path":"/data/state/a.secret"})");
    EXPECT_EQ(encoded(CredentialStoreHardened{"/data/state", "directory", "0755", "0700", 501, 0}),
              R"({"kind":"directory","mode_after":"0700","mode_before":"0755","owner_after":0,"owner_before":501,)"
              R"("path":"/data/state"})");
    EXPECT_EQ(encoded(CredentialStoreMigrated{.path = "/data/state/a.secret", .copied = true, .legacyDeleted = true}),
              R"({"copied":true,"from":"keychain","legacy_deleted":true,"path":"/data/state/a.secret"})");
    EXPECT_EQ(encoded(WatchdogExitRecord{45}), R"({"stall_seconds":45})");
}

}  // namespace
}  // namespace norvale::daemon
