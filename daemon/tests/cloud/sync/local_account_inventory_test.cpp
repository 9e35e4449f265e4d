// The local-account inventory over a scripted probe and sign-in files written by the test: which
// rows count, what each record says, the order, and the hash's exact input.
#include "cloud/sync/local_account_inventory.hpp"

#include <gtest/gtest.h>

#include <utmp.h>

#include <cstring>
#include <fstream>

#include "../../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

class ScriptedAccountProbe final : public LocalAccountProbe {
public:
    explicit ScriptedAccountProbe(LocalAccountProbeSnapshot snapshot, int* captures = nullptr)
        : snapshot_(std::move(snapshot)), captures_(captures) {}
    LocalAccountProbeSnapshot capture() override {
        if (captures_) ++*captures_;
        return snapshot_;
    }

private:
    LocalAccountProbeSnapshot snapshot_;
    int* captures_;
};

LocalAccountProbeRow accountRow(std::uint32_t uid, std::string name, std::string shell = "/bin/bash") {
    LocalAccountProbeRow row{.uid = uid, .name = name, .homeDirectory = "/home/" + name, .shell = shell};
    row.isDisabled = SystemLocalAccountProbe::isDisabledShell(shell);
    return row;
}

struct InventoryFixture {
    InventoryFixture() {
        settings.firstPersonUid = 1000;
        settings.lastLoginFile = folder.path() / "lastlog";
        settings.loginRecordsFile = folder.path() / "wtmp";
    }

    LocalAccountInventoryCollector collector(LocalAccountProbeSnapshot snapshot = {}) const {
        return LocalAccountInventoryCollector(std::make_unique<ScriptedAccountProbe>(std::move(snapshot)), settings);
    }

    void writeLastLogin(std::uint32_t uid, std::int32_t time) const {
        std::fstream file(settings.lastLoginFile, std::ios::in | std::ios::out | std::ios::binary);
        if (!file) file.open(settings.lastLoginFile, std::ios::out | std::ios::binary);
        struct lastlog entry {};
        entry.ll_time = time;
        file.seekp(static_cast<std::streamoff>(uid) * static_cast<std::streamoff>(sizeof entry));
        file.write(reinterpret_cast<const char*>(&entry), sizeof entry);
    }

    void appendLoginRecord(short type, const std::string& name) const {
        std::ofstream file(settings.loginRecordsFile, std::ios::app | std::ios::binary);
        struct utmp entry {};
        entry.ut_type = type;
        std::memcpy(entry.ut_user, name.data(), std::min(name.size(), sizeof entry.ut_user));
        file.write(reinterpret_cast<const char*>(&entry), sizeof entry);
    }

    testing::TemporaryDirectory folder;
    LocalAccountInventoryCollector::Settings settings;
};

std::vector<std::string> sidsOf(const LocalAccountInventory& inventory) {
    std::vector<std::string> sids;
    for (const auto& account : inventory.accounts) sids.push_back(account.sid);
    return sids;
}

TEST(LocalAccountInventory, KeepsPersonAccountsFromTheFirstPersonUidAndDropsServiceNames) {
    struct Case {
        std::uint32_t uid;
        std::string name;
        bool kept;
    };
    const std::vector<Case> cases{
        {999, "alice", false},         {1000, "alice", true},       {2147483646, "bob", true},
        {2147483647, "carol", false},  {4294967294, "dave", false}, {0, "root", false},
        {1001, "_mbsetupuser", false}, {1002, "nobody", false},     {1003, "Root", false},
        {1004, "DAEMON", false},       {1005, "Administrator", true}, {1006, "rooty", true},
        {1007, "daemons", true},       {1008, "", true},
    };
    InventoryFixture f;
    const auto collector = f.collector();
    for (const auto& c : cases) {
        const auto inventory = collector.build({.accounts = {accountRow(c.uid, c.name)}, .adminGroup = {}});
        EXPECT_EQ(inventory.accounts.size(), c.kept ? 1u : 0u) << c.uid << " " << c.name;
        EXPECT_EQ(collector.isEligible(accountRow(c.uid, c.name)), c.kept) << c.uid << " " << c.name;
        EXPECT_EQ(inventory.totalSeen, 1);
    }
}

TEST(LocalAccountInventory, DescribesEachAccountFromItsShellGroupAndSignIns) {
    InventoryFixture f;
    f.writeLastLogin(1001, 1700000000);
    f.writeLastLogin(1002, 0);
    f.appendLoginRecord(USER_PROCESS, "carol");
    f.appendLoginRecord(DEAD_PROCESS, "dave");
    f.appendLoginRecord(USER_PROCESS, "a-name-that-fills-all-32-bytes!!");
    LocalAccountProbeSnapshot snapshot{
        .accounts = {accountRow(1001, "alice", "/bin/zsh"), accountRow(1002, "bob", "/usr/sbin/nologin"),
                     accountRow(1003, "carol", ""), accountRow(1004, "dave", "/sbin/nologin"),
                     accountRow(1005, "", "/bin/false"), accountRow(1006, "Eve", "/usr/bin/false "),
                     accountRow(1007, "a-name-that-fills-all-32-bytes!!")},
        .adminGroup = AdminGroupMembership::read({"alice", "eve", "dave"}),
    };
    const auto inventory = f.collector().build(snapshot);

    const std::vector<LocalAccountRecord> expected{
        {"1001", "alice", "local", true, false, true},
        {"1002", "bob", "local", false, true, false},
        {"1003", "carol", "local", true, false, false},
        {"1004", "dave", "local", false, true, true},
        {"1005", std::nullopt, "local", false, true, false},
        {"1006", "Eve", "local", true, true, false},
        {"1007", "a-name-that-fills-all-32-bytes!!", "local", true, false, false},
    };
    EXPECT_EQ(inventory.accounts, expected);
    EXPECT_EQ(inventory.totalSeen, 7);
    EXPECT_EQ(inventory.adminGroupUnreadableReason, std::nullopt);
}

TEST(LocalAccountInventory, MissingSignInFilesAndAnUnreadableGroupCountAsNothing) {
    InventoryFixture f;
    LocalAccountProbeSnapshot snapshot{.accounts = {accountRow(1001, "alice"), accountRow(60001, "bob")},
                                       .adminGroup = AdminGroupMembership::unreadable("getgrnam_errno_5")};
    const auto inventory = f.collector().build(snapshot);
    ASSERT_EQ(inventory.accounts.size(), 2u);
    for (const auto& account : inventory.accounts) {
        EXPECT_TRUE(account.neverSignedIn) << account.sid;
        EXPECT_FALSE(account.isAdmin) << account.sid;
    }
    EXPECT_EQ(inventory.adminGroupUnreadableReason, "getgrnam_errno_5");

    // A last-login file too short to hold the uid's record: never signed in either.
    f.writeLastLogin(10, 1700000000);
    EXPECT_TRUE(f.collector().build(snapshot).accounts[1].neverSignedIn);
}

TEST(LocalAccountInventory, OrdersBySidTextKeepsTheLaterOfTwoRowsAndCountsEveryRow) {
    InventoryFixture f;
    int captures = 0;
    LocalAccountInventoryCollector collector(
        std::make_unique<ScriptedAccountProbe>(
            LocalAccountProbeSnapshot{.accounts = {accountRow(1002, "bob"), accountRow(10000, "zed"),
                                                   accountRow(1001, "alice"), accountRow(5, "sync"),
                                                   accountRow(1002, "robert")},
                                      .adminGroup = {}},
            &captures),
        f.settings);
    const auto inventory = collector.collect();
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(sidsOf(inventory), (std::vector<std::string>{"10000", "1001", "1002"}));
    EXPECT_EQ(inventory.accounts[2].samName, "robert");
    EXPECT_EQ(inventory.totalSeen, 5);
    EXPECT_EQ(inventory.hash, LocalAccountInventoryCollector::computeHash(inventory.accounts));
}

TEST(LocalAccountInventory, HashesTheSeparatedFieldsOfEveryRecordInSidOrder) {
    const LocalAccountRecord alice{"501", "alice", "local", true, false, true};
    const LocalAccountRecord unnamed{"1000", std::nullopt, "local", false, true, false};
    // SHA-256 of "" ; of 501 US alice US local US 1 US 0 US 1 RS ; of the two records, 1000 first.
    EXPECT_EQ(LocalAccountInventoryCollector::computeHash({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(LocalAccountInventoryCollector::computeHash({alice}),
              "630e356d404cb69a4f0384b988a9cd7340f7f2a64cad3a9899c8b81584917480");
    EXPECT_EQ(LocalAccountInventoryCollector::computeHash({alice, unnamed}),
              "b0f8a9fe12ddd00ede5cda253ab22302c3c02a9b25225c48d12c6c8a5814a4a4");
    EXPECT_EQ(LocalAccountInventoryCollector::computeHash({unnamed, alice}),
              LocalAccountInventoryCollector::computeHash({alice, unnamed}));
    auto emptyName = unnamed;
    emptyName.samName = "";
    EXPECT_EQ(LocalAccountInventoryCollector::computeHash({alice, emptyName}),
              LocalAccountInventoryCollector::computeHash({alice, unnamed}));

    InventoryFixture f;
    const auto empty = f.collector().build({.accounts = {accountRow(42, "svc")}, .adminGroup = {}});
    EXPECT_TRUE(empty.accounts.empty());
    EXPECT_EQ(empty.hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(LocalAccountInventory, AnyChangedFieldChangesTheHash) {
    const LocalAccountRecord alice{"1001", "alice", "local", true, false, true};
    const std::string original = LocalAccountInventoryCollector::computeHash({alice});
    const std::vector<std::pair<std::string, void (*)(LocalAccountRecord&)>> changes{
        {"admin", [](LocalAccountRecord& r) { r.isAdmin = false; }},
        {"enabled", [](LocalAccountRecord& r) { r.enabled = false; }},
        {"sign-in", [](LocalAccountRecord& r) { r.neverSignedIn = true; }},
        {"name", [](LocalAccountRecord& r) { r.samName = "Alice"; }},
        {"sid", [](LocalAccountRecord& r) { r.sid = "1002"; }},
    };
    for (const auto& [what, change] : changes) {
        auto changed = alice;
        change(changed);
        EXPECT_NE(LocalAccountInventoryCollector::computeHash({changed}), original) << what;
    }
}

TEST(LocalAccountInventory, TheSystemProbeReadsTheUserDatabase) {
    SystemLocalAccountProbe probe;
    const auto snapshot = probe.capture();
    const auto root = std::ranges::find(snapshot.accounts, 0u, &LocalAccountProbeRow::uid);
    ASSERT_NE(root, snapshot.accounts.end());
    EXPECT_EQ(root->name, "root");
    EXPECT_TRUE(SystemLocalAccountProbe::isDisabledShell("/usr/sbin/nologin"));
    EXPECT_FALSE(SystemLocalAccountProbe::isDisabledShell("/bin/sh"));
}

}  // namespace
}  // namespace norvale::daemon
