#include "cloud/events/vantor_event_outbox.hpp"

#include <sys/stat.h>

#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "../../support/recording_remote_sync_sink.hpp"
#include "../../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;
using contracts::coding::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Timestamp kOutboxStart = Timestamp{sys_days(year{2026} / 3 / 1)} + hours(8) + minutes(15) + microseconds(250'400);
const std::int64_t kStartMilliseconds = duration_cast<milliseconds>(kOutboxStart.time_since_epoch()).count();

class VantorEventOutboxTest : public ::testing::Test {
protected:
    std::unique_ptr<VantorEventOutbox> open(std::int64_t maxEvents = VantorEventOutbox::defaultMaxEvents,
                                            double maxAge = VantorEventOutbox::defaultMaxAgeSeconds) {
        return std::make_unique<VantorEventOutbox>(file, &sink, maxEvents, maxAge, clock, &logSink);
    }

    std::string recordOne(VantorEventOutbox& outbox, std::string kind = "time_warning", std::string account = "1001") {
        return outbox.record(kind, account, clock.now(), {});
    }

    // The state a restart finds on disk: the snapshot with its journal replayed.
    Json fileJson() const {
        platform::CapturingLogSink readerLog;
        const VantorEventOutbox reader(file, nullptr, 1, 1, clock, &readerLog);
        return *contracts::coding::Encoder(VantorEventOutboxDocument::style).encodeJson(reader.document());
    }

    // The bytes the outbox keeps on disk, snapshot and journal: unchanged when nothing was written.
    std::uintmax_t storedBytes() const {
        fs::path journal = file;
        journal += ".journal";
        std::error_code ignored;
        const auto size = [&](const fs::path& path) { return fs::exists(path) ? fs::file_size(path, ignored) : 0; };
        return size(file) + size(journal);
    }

    testing::TemporaryDirectory root;
    fs::path file = root / "state/vantor-events-outbox.json";
    platform::testing::FakeWallClock clock{kOutboxStart};
    testing::RecordingRemoteSyncSink sink;
    platform::CapturingLogSink logSink;
};

TEST_F(VantorEventOutboxTest, AFreshOutboxNumbersFromTheClockAndWritesOnlyOnItsFirstChange) {
    auto outbox = open();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(outbox->nextBatch(), std::nullopt);
    EXPECT_FALSE(fs::exists(file)) << "an empty drop step writes nothing";

    clock.advance(seconds(5));  // the numbering was fixed at construction
    const auto first = outbox->record("time_warning", "1001", kOutboxStart - seconds(30),
                                      {{"tracking_key", "app:com.example.game"}, {"remaining_seconds", 300}});
    const auto second = outbox->record("target_blocked", "1002", kOutboxStart, {}, first);

    const auto events = outbox->pendingEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_EQ(events[0], (VantorEvent{first, "time_warning", "2026-03-01T08:14:30Z", kStartMilliseconds, "1001",
                                      std::nullopt, {{"remaining_seconds", 300}, {"tracking_key", "app:com.example.game"}}}));
    EXPECT_EQ(events[1], (VantorEvent{second, "target_blocked", "2026-03-01T08:15:00Z", kStartMilliseconds + 1, "1002",
                                      first, {}}));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "a missing state directory is made root-only";

    EXPECT_THAT(sink.reports(),
                ElementsAre(VantorEventRecordedRecord{first, "time_warning", "1001", std::nullopt, kStartMilliseconds},
                            VantorEventRecordedRecord{second, "target_blocked", "1002", first, kStartMilliseconds + 1}));
}

TEST_F(VantorEventOutboxTest, TheFileKeepsEverythingAcrossARestartInItsOwnForm) {
    std::string first;
    {
        auto outbox = open();
        first = outbox->record("time_warning", "1001", kOutboxStart, {{"path", "/Applications/Game.app"}, {"n", 7}});
        outbox->swapEdges("target:1001", {{"screen:device", "open|left|2026-03-01|"}});
    }
    const std::string text = testing::TemporaryDirectory::read(file);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
    EXPECT_NE(text.find(R"("\/Applications\/Game.app")"), std::string::npos) << text;
    const Json json = Json::parse(text);
    EXPECT_EQ(json["nextSequence"], kStartMilliseconds + 1);
    EXPECT_EQ(json["droppedCount"], 0);
    EXPECT_EQ(json["events"][0]["recordedAtUtc"], "2026-03-01T08:15:00Z");
    EXPECT_EQ(json["events"][0]["event"]["platformAccountId"], "1001");
    EXPECT_FALSE(json["events"][0]["event"].contains("causeEventId"));
    EXPECT_EQ(json["edges"], Json({{"target:1001|screen:device", "open|left|2026-03-01|"}}));
    EXPECT_EQ(json["chain"]["1001|time_warning"], Json({{"deviceSequence", kStartMilliseconds}, {"eventId", first}}));

    clock.advance(hours(1));
    auto reopened = open();
    const auto events = reopened->pendingEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, first);
    EXPECT_EQ(events[0].details, (VantorEventDetails{{"n", 7}, {"path", "/Applications/Game.app"}}));
    const std::string_view kinds[] = {"time_warning"};
    EXPECT_EQ(reopened->latestEventId("1001", kinds), first);
    EXPECT_EQ(reopened->swapEdges("target:1001", {}),
              (std::map<std::string, std::string>{{"screen:device", "open|left|2026-03-01|"}}));
    reopened->record("time_warning", "1001", clock.now(), {});
    EXPECT_EQ(reopened->pendingEvents().back().deviceSequence, kStartMilliseconds + 1) << "numbering goes on";
}

TEST_F(VantorEventOutboxTest, AnUnreadableFileGivesAFreshOutbox) {
    const std::string valid =
        R"({"chain":{},"droppedCount":3,"edges":{},"events":[{"event":{"details":{"k":1},"deviceSequence":5,)"
        R"("eventId":"e1","kind":"time_warning","occurredAt":"2026-03-01T08:00:00Z","platformAccountId":"1001"},)"
        R"("recordedAtUtc":"2026-03-01T08:00:00Z"}],"nextSequence":6})";
    const struct {
        std::string name;
        std::string text;
        bool readable;
    } cases[] = {
        {"valid", valid, true},
        {"no chain", std::regex_replace(valid, std::regex(R"("chain":\{\},)"), ""), false},
        {"no event kind", std::regex_replace(valid, std::regex(R"("kind":"time_warning",)"), ""), false},
        {"real detail", std::regex_replace(valid, std::regex(R"("k":1)"), R"("k":1.5)"), false},
        {"flag detail", std::regex_replace(valid, std::regex(R"("k":1)"), R"("k":true)"), false},
        {"null detail", std::regex_replace(valid, std::regex(R"("k":1)"), R"("k":null)"), false},
        {"fractional time", std::regex_replace(valid, std::regex(R"(Z"\}\],)"), R"(.5Z"}],)"), false},
        {"count as text", std::regex_replace(valid, std::regex(R"("droppedCount":3)"), R"("droppedCount":"3")"), false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) {
        root.write("state/vantor-events-outbox.json", c.text);
        auto outbox = open();
        EXPECT_EQ(outbox->pendingEvents().size(), c.readable ? 1u : 0u) << c.name;
        EXPECT_EQ(outbox->pendingDroppedCount(), c.readable ? 3 : 0) << c.name;
        recordOne(*outbox);
        EXPECT_EQ(outbox->pendingEvents().back().deviceSequence, c.readable ? 6 : kStartMilliseconds) << c.name;
    }
}

TEST_F(VantorEventOutboxTest, BoundsBelowOneCountAsOne) {
    for (const std::int64_t maxEvents : {0, -5}) {
        fs::remove(file);
        auto outbox = open(maxEvents);
        recordOne(*outbox);
        recordOne(*outbox);
        EXPECT_EQ(outbox->pendingEvents().size(), 1u) << maxEvents;
        EXPECT_EQ(outbox->pendingDroppedCount(), 1) << maxEvents;
    }

    fs::remove(file);
    auto outbox = open(10, 0.25);
    recordOne(*outbox);
    clock.advance(seconds(1));
    EXPECT_TRUE(outbox->nextBatch().has_value()) << "exactly one second old stays";
    clock.advance(microseconds(1));
    EXPECT_EQ(outbox->nextBatch(), std::nullopt);
    EXPECT_EQ(outbox->pendingDroppedCount(), 1);
}

TEST_F(VantorEventOutboxTest, AFullQueueDropsItsOldestAndReportsAfterTheNewEvent) {
    auto outbox = open(3);
    for (int i = 0; i < 3; ++i) recordOne(*outbox);
    const auto oldest = outbox->pendingEvents().front().eventId;
    sink.clear();

    const auto id = recordOne(*outbox);
    const auto events = outbox->pendingEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events.front().eventId, oldest);
    EXPECT_EQ(events.back().eventId, id);
    EXPECT_EQ(outbox->pendingDroppedCount(), 1);
    const auto reports = sink.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<VantorEventRecordedRecord>(reports[0]));
    EXPECT_EQ(std::get<VantorEventOutboxDroppedRecord>(reports[1]), (VantorEventOutboxDroppedRecord{1, "full", 1, 3}));
    EXPECT_EQ(fileJson()["droppedCount"], 1);
}

TEST_F(VantorEventOutboxTest, ExpiredEventsAreReportedBeforeTheFullOnesOfTheSameStep) {
    auto outbox = open(2, 60);
    recordOne(*outbox);
    recordOne(*outbox);
    clock.advance(seconds(61));
    sink.clear();
    // Two old events expire; the new one alone fits.
    recordOne(*outbox);
    EXPECT_THAT(sink.drops(), ElementsAre(VantorEventOutboxDroppedRecord{2, "expired", 2, 1}));

    // One old event and two young ones over a bound of one, as a file can hold them: both
    // reports of one step, the expired one first.
    const auto stored = [](std::string id, std::string recordedAt) {
        return Json{{"event",
                     {{"eventId", id}, {"kind", "k"}, {"occurredAt", recordedAt}, {"deviceSequence", 1},
                      {"platformAccountId", "1001"}, {"details", Json::object()}}},
                    {"recordedAtUtc", recordedAt}};
    };
    root.write("other.json", Json{{"nextSequence", 4},
                                  {"droppedCount", 0},
                                  {"events", {stored("old", "2026-03-01T08:00:00Z"), stored("y1", "2026-03-01T08:16:00Z"),
                                              stored("y2", "2026-03-01T08:16:00Z")}},
                                  {"edges", Json::object()},
                                  {"chain", Json::object()}}
                                 .dump());
    auto small = std::make_unique<VantorEventOutbox>(root / "other.json", &sink, 1, 60, clock, &logSink);
    ASSERT_EQ(small->pendingEvents().size(), 3u) << "a file is taken as it stands";
    sink.clear();
    const auto batch = small->nextBatch();
    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->events.size(), 1u);
    EXPECT_EQ(batch->events[0].eventId, "y2");
    EXPECT_EQ(batch->droppedCount, 2);
    EXPECT_THAT(sink.drops(), ElementsAre(VantorEventOutboxDroppedRecord{1, "expired", 2, 1},
                                          VantorEventOutboxDroppedRecord{1, "full", 2, 1}));
    EXPECT_EQ(Json::parse(testing::TemporaryDirectory::read(root / "other.json"))["events"].size(), 1u)
        << "a drop step that dropped something writes the file";
}

TEST_F(VantorEventOutboxTest, LongTextDetailsAreCutToFiveHundredTwelveCharacters) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string emojis;
    for (int i = 0; i < 513; ++i) emojis += family;
    auto outbox = open();
    outbox->record("k", "1001", clock.now(),
                   {{"long", std::string(513, 'a')}, {"exact", std::string(512, 'b')}, {"emoji", emojis}, {"n", 99999}});
    const auto details = outbox->pendingEvents().at(0).details;
    EXPECT_EQ(std::get<std::string>(details.at("long").value), std::string(512, 'a'));
    EXPECT_EQ(std::get<std::string>(details.at("exact").value), std::string(512, 'b'));
    EXPECT_EQ(std::get<std::string>(details.at("emoji").value), emojis.substr(0, 512 * family.size()));
    EXPECT_EQ(details.at("n"), VantorEventDetail(99999));
}

TEST_F(VantorEventOutboxTest, TheChainNamesTheLatestEventOfTheAskedKinds) {
    auto outbox = open();
    const std::string_view ranOut[] = {"time_ran_out", "screen_time_ran_out"};
    EXPECT_EQ(outbox->latestEventId("1001", ranOut), std::nullopt);
    EXPECT_EQ(outbox->latestEventId("1001", {}), std::nullopt);

    const auto screen = recordOne(*outbox, "screen_time_ran_out");
    const auto app = recordOne(*outbox, "time_ran_out");
    recordOne(*outbox, "time_ran_out", "1002");
    EXPECT_EQ(outbox->latestEventId("1001", ranOut), app);

    outbox->forgetLatest("1001", "time_ran_out");
    EXPECT_EQ(outbox->latestEventId("1001", ranOut), screen);
    outbox->forgetLatest("1001", "screen_time_ran_out");
    EXPECT_EQ(outbox->latestEventId("1001", ranOut), std::nullopt);

    const auto stored = storedBytes();
    outbox->forgetLatest("1001", "screen_time_ran_out");
    EXPECT_EQ(storedBytes(), stored) << "nothing removed, nothing written";
}

TEST_F(VantorEventOutboxTest, TheChainKeepsTheNewest512AccountAndKindPairs) {
    auto outbox = open(1);  // the chain outlives the events it names
    const auto first = recordOne(*outbox, "k", "0");
    recordOne(*outbox, "k", "1");
    for (int account = 2; account < 512; ++account) recordOne(*outbox, "k", std::to_string(account));
    const std::string_view kinds[] = {"k"};
    EXPECT_EQ(outbox->latestEventId("0", kinds), first);

    recordOne(*outbox, "k", "0");  // an existing pair is replaced, not added
    EXPECT_EQ(fileJson()["chain"].size(), 512u);
    recordOne(*outbox, "k", "512");
    EXPECT_EQ(fileJson()["chain"].size(), 512u);
    EXPECT_EQ(outbox->latestEventId("1", kinds), std::nullopt) << "the lowest sequence goes";
    EXPECT_NE(outbox->latestEventId("0", kinds), std::nullopt);
    EXPECT_NE(outbox->latestEventId("2", kinds), std::nullopt);
}

TEST_F(VantorEventOutboxTest, SwappingEdgesAnswersThePreviousMapAndWritesOnlyChanges) {
    auto outbox = open();
    const std::map<std::string, std::string> edges{{"a", "1"}, {"b", "2"}};
    EXPECT_THAT(outbox->swapEdges("target:1001", edges), IsEmpty());
    outbox->swapEdges("target:10010", {{"x", "other"}});  // a scope that begins like the first
    EXPECT_EQ(fileJson()["edges"].size(), 3u);

    const auto stored = storedBytes();
    EXPECT_EQ(outbox->swapEdges("target:1001", edges), edges);
    EXPECT_EQ(storedBytes(), stored) << "an unchanged scope writes nothing";

    EXPECT_EQ(outbox->swapEdges("target:1001", {{"a", "3"}}), edges);
    EXPECT_EQ(fileJson()["edges"], Json({{"target:1001|a", "3"}, {"target:10010|x", "other"}}));
    EXPECT_EQ(outbox->swapEdges("target:1001", {}), (std::map<std::string, std::string>{{"a", "3"}}));
    EXPECT_EQ(fileJson()["edges"], Json({{"target:10010|x", "other"}}));
}

TEST_F(VantorEventOutboxTest, PastTheEdgeBoundOnlyTheScopeJustSwappedRemains) {
    auto outbox = open();
    std::map<std::string, std::string> many;
    for (int i = 0; i < 4000; ++i) many.emplace(std::to_string(i), "v");
    outbox->swapEdges("session", {{"1001", "front|unlocked|7"}});
    outbox->swapEdges("target:1", many);
    EXPECT_EQ(fileJson()["edges"].size(), 4001u);

    std::map<std::string, std::string> more;
    for (int i = 0; i < 96; ++i) more.emplace(std::to_string(i), "w");
    outbox->swapEdges("target:2", more);
    EXPECT_EQ(fileJson()["edges"].size(), 96u);
    EXPECT_THAT(outbox->swapEdges("session", {}), IsEmpty());
    EXPECT_THAT(outbox->swapEdges("target:1", {}), IsEmpty());
    EXPECT_EQ(outbox->swapEdges("target:2", more), more);
}

TEST_F(VantorEventOutboxTest, BatchesHandOutTheOldest200UntilMarked) {
    auto outbox = open();
    for (int i = 0; i < 450; ++i) recordOne(*outbox);
    const auto all = outbox->pendingEvents();

    const auto first = outbox->nextBatch();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->events, std::vector<VantorEvent>(all.begin(), all.begin() + 200));
    EXPECT_EQ(outbox->nextBatch(), first) << "the same events until they are marked";

    outbox->markAccepted(*first);
    const auto second = outbox->nextBatch();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->events.front(), all[200]);
    outbox->markRefused(*second);
    const auto third = outbox->nextBatch();
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->events, std::vector<VantorEvent>(all.begin() + 400, all.end()));
    outbox->markAccepted(*third);
    EXPECT_EQ(outbox->nextBatch(), std::nullopt);
    EXPECT_EQ(fileJson()["events"].size(), 0u);
}

TEST_F(VantorEventOutboxTest, AcceptingSettlesTheReportedDropsAndRefusingKeepsThem) {
    auto outbox = open(2);
    for (int i = 0; i < 9; ++i) recordOne(*outbox);  // 7 dropped
    auto batch = outbox->nextBatch().value();
    EXPECT_EQ(batch.droppedCount, 7);
    recordOne(*outbox);
    recordOne(*outbox);  // 2 more dropped while the batch is out: its events are gone already
    EXPECT_EQ(outbox->pendingDroppedCount(), 9);

    outbox->markRefused(batch);
    EXPECT_EQ(outbox->pendingDroppedCount(), 9);
    outbox->markAccepted(batch);
    EXPECT_EQ(outbox->pendingDroppedCount(), 2) << "drops after the batch was taken stay counted";
    EXPECT_EQ(outbox->pendingEvents().size(), 2u) << "events no longer queued are ignored";

    batch.droppedCount = 50;
    outbox->markAccepted(batch);
    EXPECT_EQ(outbox->pendingDroppedCount(), 0);
}

TEST_F(VantorEventOutboxTest, AFailedWriteIsLoggedAndTheEventStillQueued) {
    root.write("blocker", "a file where the state directory should be");
    file = root / "blocker/vantor-events-outbox.json";
    auto outbox = open();
    const auto id = recordOne(*outbox);
    EXPECT_FALSE(id.empty());
    const auto messages = logSink.messages("vantor-events");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], ::testing::StartsWith("vantor event outbox write failed: "));
    const auto batch = outbox->nextBatch();
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->events.at(0).eventId, id);
}

TEST_F(VantorEventOutboxTest, RecordsFromManyThreadsGetDistinctIncreasingSequences) {
    auto outbox = open();
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) recordOne(*outbox, "k", std::to_string(t));
        });
    }
    writers.clear();
    const auto events = outbox->pendingEvents();
    ASSERT_EQ(events.size(), 200u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].deviceSequence, kStartMilliseconds + static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(open()->pendingEvents(), events) << "the file holds every one of them";
}

}  // namespace
}  // namespace norvale::daemon
