#include "web_filter/lumisk_liveness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/whole_file.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon::lumisk_liveness_store_test {
namespace {

using namespace std::chrono_literals;
using Edge = LumiskLivenessEdge;
using Status = LumiskLivenessStatus;

constexpr double grace = 90;

contracts::Timestamp at(std::chrono::microseconds sinceStart) {
    return contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}} + 9h + sinceStart;
}

class LumiskLivenessStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder / "state/lumisk-liveness.json"; }
    std::string fileText() const { return testing::TemporaryDirectory::read(file()); }
    // A store as a daemon start makes it: loaded from the file, nothing heard yet.
    std::unique_ptr<LumiskLivenessStore> start() {
        return std::make_unique<LumiskLivenessStore>(file(), uptime, &log);
    }

    testing::TemporaryDirectory folder;
    platform::testing::FakeTime uptime{1000};
    platform::CapturingLogSink log;
};

TEST_F(LumiskLivenessStoreTest, APairIsArmedLiveSilentAndRecoveredByTheGraceWindow) {
    auto store = start();
    EXPECT_EQ(store->status("501", "chrome", grace), Status::neverArmed);

    EXPECT_EQ(store->recordBeat("501", "chrome", "1.0", at(0s), grace), Edge::armed);
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(store->status("501", "chrome", grace), Status::live);

    // Exactly one grace window later is still in time.
    uptime.set(1000 + grace);
    EXPECT_EQ(store->status("501", "chrome", grace), Status::live);
    EXPECT_EQ(store->recordBeat("501", "chrome", "1.0", at(90s), grace), Edge::none);

    // Just over it the pair is silent, and its next beat recovers it.
    uptime.set(1000 + 2 * grace + 0.5);
    EXPECT_EQ(store->status("501", "chrome", grace), Status::silent);
    EXPECT_EQ(store->secondsSinceLastBeat("501", "chrome"), grace + 0.5);
    EXPECT_EQ(store->recordBeat("501", "chrome", "1.0", at(181s), grace), Edge::recovered);
    EXPECT_EQ(store->status("501", "chrome", grace), Status::live);
    EXPECT_EQ(store->secondsSinceLastBeat("501", "chrome"), 0.0);

    // The other children and browsers are untouched.
    EXPECT_EQ(store->status("502", "chrome", grace), Status::neverArmed);
    EXPECT_EQ(store->status("501", "brave", grace), Status::neverArmed);
    EXPECT_EQ(store->secondsSinceLastBeat("501", "brave"), std::nullopt);
}

TEST_F(LumiskLivenessStoreTest, ABeatWithinTheGraceWindowTouchesNoFile) {
    auto store = start();
    ASSERT_EQ(store->recordBeat("501", "safari", "2.0", at(0s), grace), Edge::armed);
    std::filesystem::remove(file());

    uptime.set(1000 + 30);
    EXPECT_EQ(store->recordBeat("501", "safari", "2.0", at(30s), grace), Edge::none);
    EXPECT_EQ(store->recordBeat("501", "safari", "", at(31s), grace), Edge::none);
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Memory has the beat all the same.
    EXPECT_EQ(store->armedPairs().at(0).lastPersistedBeatAtUtc, at(31s));
}

TEST_F(LumiskLivenessStoreTest, AfterARestartArmedPairsAwaitTheirFirstBeatWhichWritesNothing) {
    start()->recordBeat("501", "chrome", "1.0", at(0s), grace);
    start()->recordBeat("501", "brave", "1.0", at(0s), grace);

    uptime.set(1000 + 86400);
    auto store = start();
    EXPECT_EQ(store->status("501", "chrome", grace), Status::awaitingFirstBeat);
    EXPECT_EQ(store->secondsSinceLastBeat("501", "chrome"), std::nullopt);
    std::filesystem::remove(file());

    // A day of silence, but nothing was heard by this process: no recovery, no write.
    EXPECT_EQ(store->recordBeat("501", "chrome", "1.0", at(24h), grace), Edge::none);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(store->status("501", "chrome", grace), Status::live);

    // A new version is saved even then, still without an edge.
    EXPECT_EQ(store->recordBeat("501", "brave", "1.1", at(24h), grace), Edge::none);
    ASSERT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(start()->armedPairs().at(0).extensionVersion, "1.1");
}

TEST_F(LumiskLivenessStoreTest, AnEmptyVersionKeepsTheStoredOneAndANewOneReplacesItWithoutAnEdge) {
    auto store = start();
    store->recordBeat("501", "chrome", " 1.0 ", at(0s), grace);
    EXPECT_EQ(store->recordBeat("501", "chrome", "  ", at(1s), grace), Edge::none);
    EXPECT_EQ(store->recordBeat("501", "chrome", std::nullopt, at(2s), grace), Edge::none);
    EXPECT_EQ(store->armedPairs().at(0).extensionVersion, "1.0");

    std::filesystem::remove(file());
    EXPECT_EQ(store->recordBeat("501", "chrome", "1.1", at(3s), grace), Edge::none);
    EXPECT_EQ(start()->armedPairs().at(0).extensionVersion, "1.1");
}

TEST_F(LumiskLivenessStoreTest, NamesAreTrimmedAndOnlyTheFiveKnownBrowsersAreKept) {
    struct Case {
        std::string_view subject;
        std::string_view browser;
        Edge edge;
    };
    auto store = start();
    for (const Case& c : {Case{"501", " Safari\n", Edge::armed}, Case{" 501\t", "safari", Edge::none},
                          Case{"501", "SAFARI", Edge::none}, Case{"501", "opera", Edge::none},
                          Case{"501", "", Edge::none}, Case{"  ", "chrome", Edge::none},
                          Case{"502", "\u00a0Edge\u2028", Edge::armed}}) {
        EXPECT_EQ(store->recordBeat(c.subject, c.browser, "1", at(0s), grace), c.edge) << c.subject << c.browser;
    }
    EXPECT_EQ(store->status("501", "opera", grace), Status::neverArmed);
    const auto pairs = store->armedPairs();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].userSid, "501");
    EXPECT_EQ(pairs[0].browser, "safari");
    EXPECT_EQ(pairs[1].browser, "edge");

    for (const auto& [raw, normal] : std::vector<std::pair<std::optional<std::string_view>, std::string>>{
             {std::nullopt, ""}, {" Chrome ", "chrome"}, {"FireFox", "firefox"}, {"BRAVE\r\n", "brave"},
             {"chromium", ""}, {"safari browser", ""}}) {
        EXPECT_EQ(LumiskLivenessStore::normalizeBrowser(raw), normal) << raw.value_or("(none)");
    }
}

TEST_F(LumiskLivenessStoreTest, BrowsersBeatingSinceADateLookAtTheLatestReceiptOfAnyChild) {
    auto store = start();
    store->recordBeat("501", "chrome", "1", at(0s), grace);
    store->recordBeat("502", "chrome", "1", at(10s), grace);
    store->recordBeat("501", "safari", "1", at(20s), grace);
    store->recordBeat("501", "safari", "1", at(40s), grace);
    EXPECT_EQ(store->browsersBeating(at(10s)), (std::set<std::string>{"chrome", "safari"}));
    EXPECT_EQ(store->browsersBeating(at(11s)), (std::set<std::string>{"safari"}));
    EXPECT_EQ(store->browsersBeating(at(41s)), (std::set<std::string>{}));
}

TEST_F(LumiskLivenessStoreTest, TheFileHoldsSortedKeysWholeSecondsAndRecordsByUserThenBrowser) {
    auto store = start();
    store->recordBeat("9", "safari", "2.0", at(1500ms), grace);
    store->recordBeat("10", "safari", "1/2", at(2s), grace);
    store->recordBeat("9", "brave", "", at(3999999us), grace);
    store->recordBeat("9", "safari", "2.1", at(5s), grace);
    EXPECT_EQ(fileText(),
              R"({"armed":[)"
              R"({"browser":"safari","extension_version":"1/2","first_seen_at_utc":"2026-03-02T09:00:02Z",)"
              R"("last_persisted_beat_at_utc":"2026-03-02T09:00:02Z","user_sid":"10"},)"
              R"({"browser":"brave","extension_version":"","first_seen_at_utc":"2026-03-02T09:00:03Z",)"
              R"("last_persisted_beat_at_utc":"2026-03-02T09:00:03Z","user_sid":"9"},)"
              R"({"browser":"safari","extension_version":"2.1","first_seen_at_utc":"2026-03-02T09:00:01Z",)"
              R"("last_persisted_beat_at_utc":"2026-03-02T09:00:05Z","user_sid":"9"}]})");
    EXPECT_EQ(platform::permissionsOf(file()), std::optional<mode_t>(0600));
}

TEST_F(LumiskLivenessStoreTest, LoadingKeepsTheLaterRecordOfAPairAndRefusesAFaultyFileWhole) {
    const std::string chrome501 =
        R"({"user_sid":"501","browser":"chrome","first_seen_at_utc":"2026-03-01T08:00:00Z","extension_version":"1.0"})";
    const std::string chrome501Later =
        R"({"user_sid":"501","browser":"Chrome","first_seen_at_utc":"2026-03-01T09:00:00Z",)"
        R"("last_persisted_beat_at_utc":"2026-03-02T07:00:00Z","extension_version":"1.1"})";
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> versions;  // of the loaded records, in order
    };
    const Case cases[] = {
        {"later record wins", R"({"armed":[)" + chrome501 + "," + chrome501Later + "]}", {"1.1"}},
        {"empty user and unknown browser dropped",
         R"({"armed":[{"user_sid":" ","browser":"chrome","first_seen_at_utc":"2026-03-01T08:00:00Z",)"
         R"("extension_version":"a"},)"
         R"({"user_sid":"501","browser":"opera","first_seen_at_utc":"2026-03-01T08:00:00Z","extension_version":"b"},)" +
             chrome501 + "]}",
         {"1.0"}},
        {"no armed", R"({"records":[)" + chrome501 + "]}", {}},
        {"record without a version",
         R"({"armed":[)" + chrome501 +
             R"(,{"user_sid":"502","browser":"brave","first_seen_at_utc":"2026-03-01T08:00:00Z"}]})",
         {}},
        {"not JSON", "{\"armed\":[", {}},
        {"oversized",
         R"({"armed":[)" + chrome501 + "]}" + std::string(LumiskLivenessStore::maxStateFileBytes, ' '),
         {}},
    };
    for (const Case& c : cases) {
        folder.write("state/lumisk-liveness.json", c.text);
        std::vector<std::string> versions;
        for (const auto& record : start()->armedPairs()) versions.push_back(record.extensionVersion);
        EXPECT_EQ(versions, c.versions) << c.name;
    }

    // A loaded record is kept as read, and its pair is found through its normalised key.
    folder.write("state/lumisk-liveness.json", R"({"armed":[)" + chrome501Later + "]}");
    auto store = start();
    EXPECT_EQ(store->armedPairs().at(0).browser, "Chrome");
    EXPECT_EQ(store->status("501", "chrome", grace), Status::awaitingFirstBeat);
    EXPECT_EQ(store->browsersBeating(at(-2h)), (std::set<std::string>{"Chrome"}));
}

TEST_F(LumiskLivenessStoreTest, HostileVersionsAreNeverKeptSoEveryRecordSurvivesARestart) {
    const std::string hostile(1'900'000, '9');
    {
        auto store = start();
        for (int beat = 0; beat < 100; ++beat) {
            const std::string child = std::to_string(501 + (beat / 2) % 4);
            const std::string browser = beat % 2 == 0 ? "chrome" : "brave";
            store->recordBeat(child, browser, beat % 3 == 0 ? hostile : "1." + std::to_string(beat % 4), at(0s), grace);
        }
    }
    EXPECT_LT(fileText().size(), 4096u);
    const auto pairs = start()->armedPairs();
    ASSERT_EQ(pairs.size(), 8u) << "four children, two browsers each";
    for (const auto& pair : pairs) EXPECT_LE(pair.extensionVersion.size(), LumiskLivenessStore::maxExtensionVersionBytes);

    // A record that an earlier daemon saved with such a version keeps its pair, not the version.
    folder.write("state/lumisk-liveness.json",
                 R"({"armed":[{"user_sid":"501","browser":"chrome","first_seen_at_utc":"2026-03-01T08:00:00Z",)"
                 R"("extension_version":")" + std::string(65, '1') + R"("}]})");
    const auto loaded = start()->armedPairs();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].extensionVersion, "");
}

TEST_F(LumiskLivenessStoreTest, AFileTooLargeToReadIsSetAsideAndLoggedNeverReplacedInSilence) {
    const std::string oversized =
        R"({"armed":[{"user_sid":"501","browser":"chrome","first_seen_at_utc":"2026-03-01T08:00:00Z",)"
        R"("extension_version":")" + std::string(LumiskLivenessStore::maxStateFileBytes, '9') + R"("}]})";
    folder.write("state/lumisk-liveness.json", oversized);
    auto store = start();
    EXPECT_TRUE(store->armedPairs().empty());
    const std::filesystem::path aside = file().string() + ".unreadable";
    EXPECT_EQ(testing::TemporaryDirectory::read(aside), oversized) << "its records are kept for whoever can read them";
    EXPECT_FALSE(std::filesystem::exists(file()));
    const auto lines = log.messages("lumisk-liveness");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Lumisk liveness state " + file().string() + " is unreadable (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("; kept as " + aside.string() + ", starting with no armed extension.")) << lines[0];

    // The next save writes a new file beside it.
    EXPECT_EQ(store->recordBeat("502", "brave", "2.0", at(0s), grace), Edge::armed);
    EXPECT_EQ(start()->armedPairs().size(), 1u);
    EXPECT_EQ(testing::TemporaryDirectory::read(aside), oversized);
}

TEST_F(LumiskLivenessStoreTest, AFailedSaveIsLoggedAndTheBeatStands) {
    folder.write("state", "a file where the folder should be");
    auto store = start();
    EXPECT_EQ(store->recordBeat("501", "chrome", "1.0", at(0s), grace), Edge::armed);
    EXPECT_EQ(store->status("501", "chrome", grace), Status::live);
    const auto lines = log.messages("lumisk-liveness");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Failed to persist Lumisk liveness: ")) << lines[0];
}

}  // namespace
}  // namespace norvale::daemon::lumisk_liveness_store_test
