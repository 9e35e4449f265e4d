// Building the local-account inventory from 10,000 user-database rows (half of them person
// accounts, a tenth with a sign-in in each file) measures one report run's local work: the
// eligibility rules, one last-login read per person account, the order and the hash.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <utmp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cloud/sync/local_account_inventory.hpp"

namespace {

using namespace norvale;

class RowsProbe final : public daemon::LocalAccountProbe {
public:
    explicit RowsProbe(daemon::LocalAccountProbeSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
    daemon::LocalAccountProbeSnapshot capture() override { return snapshot_; }

private:
    daemon::LocalAccountProbeSnapshot snapshot_;
};

struct InventoryBenchFiles {
    InventoryBenchFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvale-bench-XXXXXX").string();
        directory = ::mkdtemp(pattern.data());
    }
    ~InventoryBenchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::filesystem::path directory;
};

void BM_CollectTenThousandRows(benchmark::State& state) {
    InventoryBenchFiles files;
    daemon::LocalAccountProbeSnapshot snapshot;
    std::ofstream lastLogin(files.directory / "lastlog", std::ios::binary);
    std::ofstream loginRecords(files.directory / "wtmp", std::ios::binary);
    for (std::uint32_t i = 0; i < 10000; ++i) {
        const std::uint32_t uid = i % 2 == 0 ? 1000 + i : i / 2 % 1000;
        const std::string name = "user" + std::to_string(i);
        snapshot.accounts.push_back({.uid = uid, .name = name, .homeDirectory = "/home/" + name, .shell = "/bin/bash",
                                     .isDisabled = false});
        if (i % 20 == 0) {
            struct lastlog entry {};
            entry.ll_time = 1700000000;
            lastLogin.seekp(static_cast<std::streamoff>(uid) * static_cast<std::streamoff>(sizeof entry));
            lastLogin.write(reinterpret_cast<const char*>(&entry), sizeof entry);
        }
        if (i % 20 == 10) {
            struct utmp entry {};
            entry.ut_type = USER_PROCESS;
            std::memcpy(entry.ut_user, name.data(), name.size());
            loginRecords.write(reinterpret_cast<const char*>(&entry), sizeof entry);
        }
    }
    snapshot.adminGroup = daemon::AdminGroupMembership::read({"user0", "user2"});
    lastLogin.close();
    loginRecords.close();
    const daemon::LocalAccountInventoryCollector collector(
        std::make_unique<RowsProbe>(std::move(snapshot)),
        {.firstPersonUid = 1000, .lastLoginFile = files.directory / "lastlog", .loginRecordsFile = files.directory / "wtmp"});
    for (auto _ : state) benchmark::DoNotOptimize(collector.collect());
}
BENCHMARK(BM_CollectTenThousandRows)->Unit(benchmark::kMillisecond);

}  // namespace
