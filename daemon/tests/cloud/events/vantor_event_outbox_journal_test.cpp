// The outbox's journal: what a restart rebuilds from the snapshot and the journal, how a torn or
// bad journal is read, what a failed write leads to, and when the journal reaches the disk.
#include "cloud/events/vantor_event_outbox.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <condition_variable>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/whole_file.hpp"
#include "../../support/recording_remote_sync_sink.hpp"
#include "../../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;

const Timestamp kJournalStart = Timestamp{sys_days(year{2026} / 5 / 4)} + hours(9);

fs::path journalOf(const fs::path& file) {
    fs::path journal = file;
    journal += ".journal";
    return journal;
}

std::uintmax_t sizeOf(const fs::path& path) {
    std::error_code ignored;
    const auto size = fs::file_size(path, ignored);
    return ignored ? 0 : size;
}

std::size_t lineCount(const fs::path& path) {
    const auto text = testing::TemporaryDirectory::read(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class VantorEventJournalTest : public ::testing::Test {
protected:
    std::unique_ptr<VantorEventOutbox> open(std::int64_t maxEvents = 50, std::uintmax_t compactionMinimum = 1 << 20) {
        return std::make_unique<VantorEventOutbox>(file, nullptr, maxEvents, 3600, clock, &logSink,
                                                   VantorEventOutboxDurability{.compactionMinimumBytes = compactionMinimum});
    }

    // What a restart finds on disk.
    VantorEventOutbox::Document reloaded() {
        platform::CapturingLogSink readerLog;
        return VantorEventOutbox(file, nullptr, 1, 1, clock, &readerLog).document();
    }

    testing::TemporaryDirectory root;
    fs::path file = root / "state/vantor-events-outbox.json";
    fs::path journal = journalOf(file);
    // Whole seconds, so that what is in memory and what the files hold compare equal.
    platform::testing::FakeWallClock clock{kJournalStart};
    platform::CapturingLogSink logSink;
};

TEST_F(VantorEventJournalTest, ARandomSeriesOfEveryOperationRebuildsTheSameDocument) {
    // A small queue, a small chain of accounts and kinds, edges that sometimes pass their bound and
    // a low rewrite threshold: every kind of journal line, replayed across many rewrites.
    constexpr std::uintmax_t minimum = 8 * 1024;
    testing::RecordingRemoteSyncSink sink;
    auto outbox = std::make_unique<VantorEventOutbox>(file, &sink, 12, 3600, clock, &logSink,
                                                      VantorEventOutboxDurability{.compactionMinimumBytes = minimum});
    std::mt19937 random(20261214);
    const auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    std::optional<VantorEventBatch> batch;
    std::size_t rewrites = 0;
    std::uintmax_t lastSnapshot = 0;

    for (int step = 0; step < 800; ++step) {
        switch (pick(12)) {
            case 0: case 1: case 2: case 3: case 4: case 5: {
                VantorEventDetails details{{"remaining_seconds", pick(1000)}, {"path", "/Applications/A" + std::to_string(pick(9)) + ".app"}};
                if (pick(4) == 0) details.emplace("long", std::string(600, 'x'));
                std::optional<std::string> cause;
                if (pick(3) == 0 && !outbox->pendingEvents().empty()) cause = outbox->pendingEvents().back().eventId;
                outbox->record("kind" + std::to_string(pick(24)), std::to_string(1000 + pick(24)), clock.now(), details, cause);
                break;
            }
            case 6:
                outbox->forgetLatest(std::to_string(1000 + pick(24)), "kind" + std::to_string(pick(24)));
                break;
            case 7: {
                std::map<std::string, std::string> edges;
                const int count = pick(25) == 0 ? 4100 : pick(5);
                for (int i = 0; i < count; ++i) edges.emplace("item" + std::to_string(i), pick(2) ? "open" : "blocked");
                outbox->swapEdges("target:" + std::to_string(pick(3)), edges);
                break;
            }
            case 8:
                batch = outbox->nextBatch();
                break;
            case 9:
                if (batch) outbox->markAccepted(*batch);
                break;
            case 10:
                if (batch) outbox->markRefused(*batch);
                break;
            case 11:
                clock.advance(seconds(pick(1200)));  // now and then past the age bound
                break;
        }
        const auto snapshot = sizeOf(file);
        if (snapshot != lastSnapshot) ++rewrites;
        lastSnapshot = snapshot;
        ASSERT_LE(sizeOf(journal), std::max(snapshot, minimum)) << "at step " << step << ": the journal outgrew its bound";
        if (step % 10 == 0) {
            ASSERT_EQ(reloaded(), outbox->document()) << "at step " << step;
        }
    }
    EXPECT_EQ(reloaded(), outbox->document());
    EXPECT_GT(rewrites, 5u) << "the series should pass through several rewrites";
    const auto drops = sink.drops();
    const auto dropped = [&](std::string reason) {
        return std::any_of(drops.begin(), drops.end(), [&](const auto& drop) { return drop.reason == reason; });
    };
    EXPECT_TRUE(dropped("expired") && dropped("full")) << "the series should drop for both reasons";
    EXPECT_TRUE(logSink.messages("vantor-events").empty());

    EXPECT_EQ(platform::permissionsOf(file), 0600u);
    EXPECT_EQ(platform::permissionsOf(journal), 0600u);
    EXPECT_EQ(platform::permissionsOf(file.parent_path()).value_or(0777) & 0077, 0u);
}

TEST_F(VantorEventJournalTest, ReplayIgnoresATornLastLineAndStopsAtABadOne) {
    // A run killed with three events: the first in the snapshot, two in the journal.
    std::string snapshot;
    std::string lines;
    std::vector<std::string> ids;
    {
        auto outbox = open();
        for (int i = 0; i < 3; ++i) ids.push_back(outbox->record("time_warning", "1001", clock.now(), {{"n", i}}));
        snapshot = testing::TemporaryDirectory::read(file);
        lines = testing::TemporaryDirectory::read(journal);
    }
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << "a first line and one line per change";
    const auto header = lines.substr(0, lines.find('\n') + 1);
    const auto second = lines.substr(header.size(), lines.find('\n', header.size()) + 1 - header.size());
    const auto third = lines.substr(header.size() + second.size());

    const struct {
        std::string name;
        std::string snapshot;
        std::string journal;
        std::size_t events;
        bool logged;
        std::size_t linesAfterAChange;  // 1: the change rewrote the snapshot and began a new journal
    } cases[] = {
        {"whole", snapshot, lines, 3, false, 4},
        {"torn last line", snapshot, header + second + third.substr(0, third.size() / 2), 2, false, 1},
        {"last line without its break", snapshot, header + second + third.substr(0, third.size() - 1), 2, false, 1},
        {"not JSON", snapshot, header + "{\"appended\":\n" + second + third, 1, true, 1},
        {"does not fit the queue", snapshot, header + "{\"droppedOldest\":5}\n" + second + third, 1, true, 1},
        {"wrong type", snapshot, header + "{\"droppedCount\":\"3\"}\n" + second + third, 1, true, 1},
        {"for another snapshot", snapshot + " ", lines, 1, false, 1},
        {"no first line", snapshot, second + third, 1, false, 1},
        {"empty", snapshot, "", 1, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.write("state/vantor-events-outbox.json", c.snapshot);
        root.write("state/vantor-events-outbox.json.journal", c.journal);
        platform::CapturingLogSink caseLog;
        auto outbox = std::make_unique<VantorEventOutbox>(file, nullptr, 50, 3600, clock, &caseLog);
        const auto events = outbox->pendingEvents();
        ASSERT_EQ(events.size(), c.events);
        for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].eventId, ids[i]);
        const auto messages = caseLog.messages("vantor-events");
        if (c.logged) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_THAT(messages[0], ::testing::HasSubstr("vantor event outbox journal replay stopped at change 1"));
        } else {
            EXPECT_TRUE(messages.empty());
        }

        // After a torn or bad line the next change stores the whole state afresh: nothing is
        // appended behind it.
        outbox->record("time_warning", "1001", clock.now(), {});
        EXPECT_EQ(outbox->pendingEvents().back().deviceSequence, events.back().deviceSequence + 1);
        EXPECT_EQ(lineCount(journal), c.linesAfterAChange);
        EXPECT_EQ(reloaded(), outbox->document());
    }
}

TEST_F(VantorEventJournalTest, AfterAFailedAppendTheNextChangeStoresTheWholeState) {
    // The file size limit makes one append fail halfway, leaving part of a line in the journal; it
    // is set in a child process of its own, which then ends as a killed daemon would.
    std::vector<std::string> ids;
    {
        auto outbox = open();
        ids.push_back(outbox->record("time_warning", "1001", clock.now(), {}));
        ids.push_back(outbox->record("time_warning", "1001", clock.now(), {}));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        auto outbox = open();
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit small{static_cast<rlim_t>(sizeOf(journal) + 20), limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
        outbox->record("time_warning", "1001", clock.now(), {{"text", std::string(200, 'x')}});
        const bool failed = logSink.messages("vantor-events").size() == 1;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        outbox->record("time_warning", "1001", clock.now(), {});
        const bool whole = lineCount(journal) == 1 && reloaded() == outbox->document() &&
                           outbox->pendingEvents().size() == 4;
        ::_exit(failed && whole ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed append is logged and the next change rewrites the snapshot";

    auto outbox = open();
    const auto events = outbox->pendingEvents();
    ASSERT_EQ(events.size(), 4u) << "the event whose append failed stays, stored by the next change";
    EXPECT_EQ(events[0].eventId, ids[0]);
    EXPECT_EQ(events[1].eventId, ids[1]);
    EXPECT_EQ(std::get<std::string>(events[2].details.at("text").value), std::string(200, 'x'));
}

// A sleeper that holds the syncing thread until the test lets it go.
class HeldSleeper final : public platform::Sleeper {
public:
    bool sleepFor(std::chrono::duration<double> duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        asked_.push_back(duration.count());
        changed_.notify_all();
        const bool released = changed_.wait(lock, stop, [&] { return releases_ > 0; });
        if (released) --releases_;
        return released;
    }
    // Waits until the thread has asked for `count` sleeps in all.
    bool awaitAsked(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return asked_.size() >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        ++releases_;
        changed_.notify_all();
    }
    std::vector<double> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<double> asked_;
    int releases_ = 0;
};

TEST_F(VantorEventJournalTest, TheJournalReachesTheDiskWithinASecondOfAChange) {
    HeldSleeper sleeper;
    VantorEventOutbox outbox(file, nullptr, 50, 3600, clock, &logSink, {.sleeper = &sleeper});
    outbox.record("time_warning", "1001", clock.now(), {});  // the first change rewrites the snapshot
    EXPECT_FALSE(outbox.hasUnsyncedChanges());
    EXPECT_TRUE(sleeper.asked().empty()) << "nothing to sync, no waiting";

    outbox.record("time_warning", "1001", clock.now(), {});
    outbox.record("time_warning", "1001", clock.now(), {});
    ASSERT_TRUE(sleeper.awaitAsked(1));
    EXPECT_THAT(sleeper.asked(), ::testing::ElementsAre(1.0)) << "one wait of a second for both changes";
    EXPECT_TRUE(outbox.hasUnsyncedChanges());

    sleeper.release();
    const auto deadline = steady_clock::now() + seconds(20);
    while (outbox.hasUnsyncedChanges() && steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(outbox.hasUnsyncedChanges());
    EXPECT_EQ(sleeper.asked().size(), 1u);
}

TEST_F(VantorEventJournalTest, TheOrderedStopLeavesEverythingInTheSnapshot) {
    VantorEventOutbox::Document before;
    {
        auto outbox = open();
        for (int i = 0; i < 5; ++i) outbox->record("time_warning", "1001", clock.now(), {});
        outbox->swapEdges("session", {{"1001", "front"}});
        before = outbox->document();
        EXPECT_GT(lineCount(journal), 1u);
    }
    EXPECT_EQ(lineCount(journal), 1u) << "a new journal with nothing in it";
    const auto snapshot = contracts::coding::Decoder(VantorEventOutboxDocument::style)
                              .decode<VantorEventOutbox::Document>(testing::TemporaryDirectory::read(file));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(*snapshot, before);

    // A stop without changes writes nothing.
    const auto written = fs::last_write_time(file);
    { auto idle = open(); }
    EXPECT_EQ(fs::last_write_time(file), written);
}

}  // namespace
}  // namespace norvale::daemon
