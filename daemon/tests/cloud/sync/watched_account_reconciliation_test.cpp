// Watched-account reconciliation on temporary safeguards files: which child bindings count, the
// order of uids, the store's reading and rewriting of the file, and every outcome of a
// reconciliation with the exact record, file content and live set.

#include "cloud/sync/watched_account_reconciler.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/temporary_directory.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"
#include "cloud/sync/watched_account_store.hpp"

namespace norvale::daemon {
namespace watched_account_cases {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

constexpr std::uint32_t kFirstUid = 1000;

WatchedAccountBindings bindingsOf(const char* text) {
    const Json value = Json::parse(text);
    return WatchedAccountBindings::parse(&value, kFirstUid);
}

TEST(WatchedAccountBindings, CanonicalUidsRunFromTheFirstPersonUidToTheLastSignedValueLessOne) {
    const struct {
        const char* text;
        std::optional<std::string> uid;
    } cases[] = {
        {"1000", "1000"},        {"2147483646", "2147483646"}, {" 1501\n", "1501"}, {"999", std::nullopt},
        {"2147483647", std::nullopt}, {"4294967296", std::nullopt}, {"01501", std::nullopt},
        {"+1501", std::nullopt}, {"15 01", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
        {"-1501", std::nullopt}, {"\xd9\xa1\xd9\xa5\xd9\xa0\xd9\xa1", std::nullopt},  // Arabic-Indic digits
    };
    for (const auto& c : cases) EXPECT_EQ(WatchedAccountBindings::canonicalUid(c.text, kFirstUid), c.uid) << c.text;
    EXPECT_EQ(WatchedAccountBindings::canonicalUid("501", 500), "501") << "the first uid comes from login.defs";
}

TEST(WatchedAccountBindings, ReadsOnlyObjectsWithACanonicalUserSidText) {
    const struct {
        const char* label;
        const char* value;  // null: the key is missing
        WatchedAccountBindings expected;
    } cases[] = {
        {"missing", nullptr, {false, {}, 0}},
        {"not a list", R"({"user_sid":"1501"})", {false, {}, 0}},
        {"an empty list", "[]", {true, {}, 0}},
        {"duplicates count once",
         R"([{"user_sid":"1501"},{"user_sid":" 1501 "},{"user_sid":"2147483646"},{"user_sid":"1000"}])",
         {true, {"1000", "1501", "2147483646"}, 0}},
        {"every unreadable kind",
         R"([{"user_sid":"999"},{"user_sid":"2147483647"},{"user_sid":"01501"},{"user_sid":"+1501"},
             {"user_sid":"15 01"},{"user_sid":1501},{"user_sid":""},{},{"uid":"1501"},"1501",null,{"user_sid":"1502"}])",
         {true, {"1502"}, 11}},
    };
    for (const auto& c : cases) {
        const Json value = c.value != nullptr ? Json::parse(c.value) : Json();
        EXPECT_EQ(WatchedAccountBindings::parse(c.value != nullptr ? &value : nullptr, kFirstUid), c.expected) << c.label;
    }
}

TEST(WatchedAccountSet, NormalisesTrimsAndSortsNumbersBeforeTexts) {
    EXPECT_EQ(WatchedAccountSet::normalize({" 1502 ", "", "\t\n", "1502", "abc"}), (Strings{"1502", "1502", "abc"}));
    EXPECT_EQ(WatchedAccountSet::sorted({"abc", "10000", "1501", "01501", "+7", "2", "1a"}),
              (Strings{"2", "+7", "01501", "1501", "10000", "1a", "abc"}));

    WatchedAccountSet set({" 1502 ", "", "1502", "1001"});
    EXPECT_EQ(set.current(), (std::set<std::string>{"1001", "1502"}));
    EXPECT_EQ(set.sortedUids(), (Strings{"1001", "1502"}));
    set.replace({"abc", "10000", "1501"});
    EXPECT_EQ(set.sortedUids(), (Strings{"1501", "10000", "abc"}));
}

// A safeguards file in a folder of its own, 0644 as the app installs it.
struct SafeguardsFixture {
    testing::TemporaryDirectory folder;
    std::filesystem::path path = folder / "vantor-safeguards.json";

    void write(const std::string& text, mode_t mode = 0644) const {
        folder.write("vantor-safeguards.json", text);
        ::chmod(path.c_str(), mode);
    }
    std::string text() const { return testing::TemporaryDirectory::read(path); }
    Json json() const { return Json::parse(text()); }
    struct stat status() const {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info;
    }
};

TEST(SafeguardsFileWatchedAccountStore, LoadsTheListOrSaysWhyNot) {
    SafeguardsFixture f;
    SafeguardsFileWatchedAccountStore store(f.path.string());
    const std::string malformed = f.path.string() + " has a watchedAccountUids value that is not a list of strings";
    const struct {
        const char* label;
        std::optional<std::string> file;  // none: no file
        std::expected<Strings, std::string> expected;
    } cases[] = {
        {"the list unchanged", R"({"watchedAccountUids":[" 1502 ","","1502"]})", Strings{" 1502 ", "", "1502"}},
        {"no key", R"({"other":1})", Strings{}},
        {"null", R"({"watchedAccountUids":null})", std::unexpected(malformed)},
        {"a number inside", R"({"watchedAccountUids":["1501",1502]})", std::unexpected(malformed)},
        {"a text", R"({"watchedAccountUids":"1501"})", std::unexpected(malformed)},
        {"a list at the top", R"(["1501"])", std::unexpected(f.path.string() + " is not a JSON object")},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(f.path);
        if (c.file) f.write(*c.file);
        const auto loaded = store.loadUids();
        if (c.expected) {
            ASSERT_TRUE(loaded) << c.label << ": " << loaded.error().message;
            EXPECT_EQ(*loaded, *c.expected) << c.label;
        } else {
            ASSERT_FALSE(loaded) << c.label;
            EXPECT_EQ(loaded.error().message, c.expected.error()) << c.label;
        }
    }
    std::filesystem::remove(f.path);
    EXPECT_EQ(store.loadUids().error().code, "not_found");
    f.write("{not json");
    EXPECT_EQ(store.loadUids().error().code, "invalid_json");
}

TEST(SafeguardsFileWatchedAccountStore, SavingKeepsEveryOtherKeySortedUnescapedAndTheFileMode) {
    SafeguardsFixture f;
    f.write(R"({"zeta":{"b":1,"a":[true,null]},"remoteApiBaseUrl":"https://example.test/a/b","watchedAccountUids":["1001"],"alpha":"é"})",
            0640);
    SafeguardsFileWatchedAccountStore store(f.path.string());
    ASSERT_TRUE(store.saveUids({"1502", "1001"}));
    EXPECT_EQ(f.text(), R"({
  "alpha": "é",
  "remoteApiBaseUrl": "https://example.test/a/b",
  "watchedAccountUids": [
    "1502",
    "1001"
  ],
  "zeta": {
    "a": [
      true,
      null
    ],
    "b": 1
  }
}
)");
    EXPECT_EQ(f.status().st_mode & 07777, 0640u);

    std::filesystem::remove(f.path);
    EXPECT_EQ(store.saveUids({"1001"}).error().code, "not_found") << "the store never creates the file";
    EXPECT_FALSE(std::filesystem::exists(f.path));
    EXPECT_THAT(testing::TemporaryDirectory::names(f.folder.path()), IsEmpty()) << "no temporary file is left";
}

class ReconciledRecords final : public testing::QuietRemoteSyncSink {
public:
    void writeWatchedAccountsReconciled(const WatchedAccountsReconciledRecord& record) override {
        records.push_back(record);
    }
    std::vector<WatchedAccountsReconciledRecord> records;
};

WatchedAccountsReconciledRecord expectedRecord(std::string status) {
    return {.trigger = "remote_policy_refresh", .policyRevision = 7, .policyHash = "h1", .status = std::move(status)};
}

TEST(WatchedAccountReconciler, EveryOutcomeWithItsRecordFileAndLiveSet) {
    const std::string other = R"("alpha": true,)";
    const struct {
        const char* label;
        const char* storedUids;  // the file's "watchedAccountUids" JSON
        const char* bindings;    // null: the bundle has none
        std::optional<std::string> bundleDeviceId;
        WatchedAccountsReconciledRecord record;
        std::optional<Strings> fileUids;  // none: the file is not rewritten
        std::optional<std::set<std::string>> live;  // none: the live set is left alone
    } cases[] = {
        {"another device", R"(["1001"])", R"([{"user_sid":"1501"}])", "mac-2",
         [] { auto r = expectedRecord("rejected"); r.reason = "device_mismatch"; return r; }(), std::nullopt, std::nullopt},
        {"the same device in other letters and blanks", R"(["1001"])", R"([{"user_sid":"1001"}])", " Mac-1 \n",
         [] { auto r = expectedRecord("no_change"); r.watchedCount = 1; return r; }(), std::nullopt,
         std::set<std::string>{"1001"}},
        {"no device id in the bundle", R"(["1001"])", R"([{"user_sid":"1001"},{"user_sid":"1501"}])", std::nullopt,
         [] { auto r = expectedRecord("applied"); r.watchedCount = 2; r.addedSids = {"1501"}; return r; }(),
         Strings{"1001", "1501"}, std::set<std::string>{"1001", "1501"}},
        {"no bindings", R"(["1001"])", nullptr, "mac-1",
         [] { auto r = expectedRecord("rejected"); r.reason = "child_bindings_missing"; return r; }(), std::nullopt,
         std::nullopt},
        {"bindings that are no list", R"(["1001"])", R"({"user_sid":"1501"})", "mac-1",
         [] { auto r = expectedRecord("rejected"); r.reason = "child_bindings_missing"; return r; }(), std::nullopt,
         std::nullopt},
        {"an empty list removes every stored uid", R"(["1001","10000"])", "[]", "mac-1",
         [] { auto r = expectedRecord("applied"); r.watchedCount = 0; r.removedSids = {"1001", "10000"}; return r; }(),
         Strings{}, std::set<std::string>{}},
        {"an empty list with nothing stored", "[]", "[]", "mac-1",
         [] { auto r = expectedRecord("no_change"); r.watchedCount = 0; return r; }(), std::nullopt,
         std::set<std::string>{}},
        {"an unreadable binding holds removals back", R"(["1001","abc"," 1502 "])",
         R"([{"user_sid":"1501"},{"name":"x"}])", "mac-1",
         [] {
             auto r = expectedRecord("applied");
             r.watchedCount = 4;
             r.addedSids = {"1501"};
             r.withheldRemovedSids = {"1001", "1502", "abc"};
             r.skippedInvalidSids = 1;
             return r;
         }(),
         Strings{"1001", "1501", "1502", "abc"}, std::set<std::string>{"1001", "1501", "1502", "abc"}},
        {"a stored text that is no uid goes when every binding reads", R"(["abc","1001"])", R"([{"user_sid":"1001"}])",
         "mac-1", [] { auto r = expectedRecord("applied"); r.watchedCount = 1; r.removedSids = {"abc"}; return r; }(),
         Strings{"1001"}, std::set<std::string>{"1001"}},
        {"blanks and repeats read as one member", R"([" 1502 ","","1502"])", R"([{"user_sid":"1502"}])", "mac-1",
         [] { auto r = expectedRecord("no_change"); r.watchedCount = 1; return r; }(), std::nullopt,
         std::set<std::string>{"1502"}},
        {"numbers before texts", R"(["abc"])", R"([{"user_sid":"10000"},{"user_sid":"1501"},{}])", "mac-1",
         [] {
             auto r = expectedRecord("applied");
             r.watchedCount = 3;
             r.addedSids = {"1501", "10000"};
             r.withheldRemovedSids = {"abc"};
             r.skippedInvalidSids = 1;
             return r;
         }(),
         Strings{"1501", "10000", "abc"}, std::set<std::string>{"10000", "1501", "abc"}},
    };
    for (const auto& c : cases) {
        SafeguardsFixture f;
        const std::string before = "{" + other + R"("watchedAccountUids":)" + c.storedUids + "}";
        f.write(before);
        SafeguardsFileWatchedAccountStore store(f.path.string());
        WatchedAccountSet live({"9999"});
        ReconciledRecords sink;
        WatchedAccountReconciler reconciler(store, live, &sink);
        Json bundleBindings = c.bindings != nullptr ? Json::parse(c.bindings) : Json();
        const auto bindings = WatchedAccountBindings::parse(c.bindings != nullptr ? &bundleBindings : nullptr, kFirstUid);

        const auto record = reconciler.reconcile(bindings, c.bundleDeviceId, "mac-1", 7, "h1", "remote_policy_refresh");
        EXPECT_EQ(record, c.record) << c.label << ": " << nlohmann::json(record.addedSids).dump();
        EXPECT_THAT(sink.records, ElementsAre(c.record)) << c.label;
        if (c.fileUids) {
            EXPECT_EQ(f.json()["watchedAccountUids"], Json(*c.fileUids)) << c.label;
            EXPECT_EQ(f.json()["alpha"], true) << c.label;
        } else {
            EXPECT_EQ(f.text(), before) << c.label << ": the file is not written";
        }
        EXPECT_EQ(live.current(), c.live.value_or(std::set<std::string>{"9999"})) << c.label;
    }
}

TEST(WatchedAccountReconciler, AFileThatCannotBeReadOrWrittenIsAnErrorThatLeavesTheLiveSetAlone) {
    SafeguardsFixture f;
    WatchedAccountSet live({"9999"});
    SafeguardsFileWatchedAccountStore store(f.path.string());
    WatchedAccountReconciler reconciler(store, live, nullptr);
    const auto bindings = bindingsOf(R"([{"user_sid":"1501"}])");

    auto record = reconciler.reconcile(bindings, std::nullopt, "mac-1", std::nullopt, std::nullopt, "t");
    EXPECT_EQ(record.status, "error");
    EXPECT_THAT(record.error.value_or(""), ::testing::HasSubstr(f.path.string()));
    EXPECT_THAT(record.addedSids, IsEmpty());
    EXPECT_EQ(record.watchedCount, std::nullopt);

    f.write(R"({"watchedAccountUids":null})");
    record = reconciler.reconcile(bindings, std::nullopt, "mac-1", std::nullopt, std::nullopt, "t");
    EXPECT_EQ(record.error, f.path.string() + " has a watchedAccountUids value that is not a list of strings");

    // The file is read, but the rewrite fails: the lists are computed, nothing else changes.
    class FailingSave final : public WatchedAccountStore {
    public:
        std::expected<Strings, SafeguardsFileError> loadUids() const override { return Strings{"1001"}; }
        std::expected<void, SafeguardsFileError> saveUids(const Strings&) const override {
            return std::unexpected(SafeguardsFileError{"write_failed", "disk full"});
        }
    } failing;
    WatchedAccountReconciler refused(failing, live, nullptr);
    record = refused.reconcile(bindings, std::nullopt, "mac-1", std::nullopt, std::nullopt, "t");
    EXPECT_EQ(record.status, "error");
    EXPECT_EQ(record.error, "disk full");
    EXPECT_EQ(record.addedSids, Strings{"1501"});
    EXPECT_EQ(record.removedSids, Strings{"1001"});
    EXPECT_EQ(record.watchedCount, std::nullopt);
    EXPECT_EQ(live.current(), std::set<std::string>{"9999"});
}

}  // namespace watched_account_cases
}  // namespace norvale::daemon
