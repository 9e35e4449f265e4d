// Every ending of the daemon on one carrier and in one registry: endings whose cells never freeze
// hold no worker, a caller joins an ending under way, endings ended together run at once, and the
// cells a run left behind are taken up beside what starts after them.

#include "monitoring/carried_endings.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "monitoring/posix_process_enforcer.hpp"
#include "process_termination_fakes.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Each;

constexpr std::uint32_t kChild = 1001;

// Endings that go on, a millisecond at a time, until the test opens the gate; each is then over
// with its process's answer (true unless the test says otherwise).
class GatedEnforcer final : public ProcessEnforcer {
public:
    bool terminate(std::int64_t, const std::string&, const std::string&, const std::string&,
                   const std::vector<std::int64_t>& = {}) override {
        return true;
    }
    std::unique_ptr<Ending> ending(std::int64_t processId, std::string, std::string, std::string,
                                   std::vector<std::int64_t>, Grace grace) override {
        std::lock_guard lock(mutex_);
        asked_.push_back({processId, grace});
        return std::make_unique<Gated>(*this, processId);
    }

    void open() { open_ = true; }
    void answer(std::int64_t processId, bool terminated) {
        std::lock_guard lock(mutex_);
        answers_[processId] = terminated;
    }
    // The endings asked for, in order, with their grace.
    std::vector<std::pair<std::int64_t, Grace>> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // How many endings have taken their first step.
    int begun() const { return begun_; }

private:
    class Gated final : public Ending {
    public:
        Gated(GatedEnforcer& owner, std::int64_t processId) : owner_(owner), processId_(processId) {}
        std::optional<std::chrono::duration<double>> step() override {
            if (!stepped_) {
                stepped_ = true;
                ++owner_.begun_;
            }
            if (!owner_.open_) return 1ms;
            std::lock_guard lock(owner_.mutex_);
            const auto found = owner_.answers_.find(processId_);
            result_ = found == owner_.answers_.end() || found->second;
            return std::nullopt;
        }
        bool result() const override { return result_; }

    private:
        GatedEnforcer& owner_;
        const std::int64_t processId_;
        bool stepped_ = false;
        bool result_ = false;
    };

    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, Grace>> asked_;
    std::map<std::int64_t, bool> answers_;
    std::atomic<bool> open_{false};
    std::atomic<int> begun_{0};
};

// What the Done of each ending heard, by process.
class Heard {
public:
    ProcessEndings::Done of(std::int64_t processId) {
        return [this, processId](bool terminated) {
            std::lock_guard lock(mutex_);
            heard_.emplace_back(processId, terminated);
        };
    }
    std::vector<std::pair<std::int64_t, bool>> all() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, bool>> heard_;
};

ProcessEndings::Request request(std::int64_t processId,
                                ProcessEnforcer::Grace grace = ProcessEnforcer::Grace::whole) {
    return {.processId = processId, .appName = "game", .userSid = "1001", .reason = "blocked", .grace = grace};
}

// A thread of each of these programs waits on a file system that never answers, so their cells
// never freeze; an ending started after them, of a program that does freeze, does not wait for
// them, however few the workers.
TEST(CarriedEndings, EndingsWhoseCellsNeverFreezeHoldNoWorkerAndEndOnTheirOwnTime) {
    constexpr int kStuck = 8;
    constexpr std::int32_t kFirstStuck = 600;
    constexpr std::int32_t kLater = 700;
    testing::FakeProcessTree tree;
    testing::FakeSignaller signaller;
    signaller.onSignal = [&](std::int32_t pid, int signalNumber) {
        if (signalNumber == SIGKILL) tree.end(pid);
    };
    testing::FakeContainment cells(tree);
    testing::BlockActionLog log;
    platform::CapturingLogSink logSink;
    for (std::int32_t pid = kFirstStuck; pid < kFirstStuck + kStuck; ++pid) {
        tree.add(pid, kChild);
        cells.stuckInKernel(pid);
    }
    tree.add(kLater, kChild);
    PosixProcessEnforcer enforcer({.gracePeriod = std::chrono::duration<double>(0), .firstPersonUid = 1000},
                                  log.writer(),
                                  {.processTree = &tree, .signaller = &signaller, .logSink = &logSink,
                                   .containment = &cells});
    ProcessRecords records{PersonUids{}};
    Heard heard;
    std::vector<std::pair<std::int64_t, bool>> heardWhenTheLaterWasOver;
    {
        CarriedEndings endings({.enforcer = &enforcer, .records = &records, .logSink = &logSink, .workers = 2});
        for (std::int32_t pid = kFirstStuck; pid < kFirstStuck + kStuck; ++pid) {
            ASSERT_EQ(endings.start(request(pid), heard.of(pid)), ProcessEndings::Begun::started);
        }
        ASSERT_EQ(endings.start(request(kLater),
                                [&](bool terminated) {
                                    heardWhenTheLaterWasOver = heard.all();
                                    heard.of(kLater)(terminated);
                                }),
                  ProcessEndings::Begun::started);
        endings.awaitIdle();
    }

    EXPECT_TRUE(heardWhenTheLaterWasOver.empty()) << "the later ending waited for those before it";
    const auto all = heard.all();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kStuck + 1));
    EXPECT_EQ(all.front(), (std::pair<std::int64_t, bool>{kLater, true}));
    for (const auto& [pid, terminated] : all) {
        EXPECT_TRUE(terminated) << pid;
        EXPECT_FALSE(tree.identity(static_cast<std::int32_t>(pid))) << pid << " runs on";
    }
    EXPECT_THAT(log.actions(), Each(std::string("process_killed")));
    EXPECT_EQ(std::ranges::count(logSink.messages("process-enforcer"),
                                 "the ending's cell is not frozen a while after it was asked to"),
              2 * kStuck)
        << "each waited its patience at the gather and at the kill, then went on";
    EXPECT_EQ(cells.cellsLeft(), 0);
}

TEST(CarriedEndings, AnEndingUnderWayIsRegisteredAndJoinedOrRefusedUntilEveryoneHasHeardItsEnd) {
    GatedEnforcer enforcer;
    enforcer.answer(500, false);
    ProcessRecords records{PersonUids{}};
    Heard heard;
    CarriedEndings endings({.enforcer = &enforcer, .records = &records});

    ASSERT_EQ(endings.start(request(500), heard.of(1)), ProcessEndings::Begun::started);
    EXPECT_TRUE(endings.registry().isEnding(500));
    EXPECT_EQ(endings.start(request(500), heard.of(2)), ProcessEndings::Begun::refused);
    EXPECT_EQ(endings.start(request(500), heard.of(3), ProcessEndings::IfUnderWay::join),
              ProcessEndings::Begun::joined);
    enforcer.open();
    endings.awaitIdle();

    EXPECT_THAT(heard.all(), ElementsAre(std::pair<std::int64_t, bool>{1, false}, std::pair<std::int64_t, bool>{3, false}));
    EXPECT_EQ(enforcer.asked().size(), 1u) << "one ending of a process at a time";
    EXPECT_FALSE(endings.registry().isEnding(500));
    EXPECT_EQ(endings.start(request(500), heard.of(4)), ProcessEndings::Begun::started) << "over: it may be ended again";
    endings.awaitIdle();
}

// An app's processes are ended together: every ending is under way before any is over, each with
// a grace that ends with its process, and one of a process being ended already is awaited.
TEST(CarriedEndings, EndingsEndedTogetherRunAtOnceAndJoinOneUnderWay) {
    GatedEnforcer enforcer;
    enforcer.answer(502, false);
    ProcessRecords records{PersonUids{}};
    CarriedEndings endings({.enforcer = &enforcer, .records = &records});
    ASSERT_EQ(endings.start(request(502)), ProcessEndings::Begun::started);  // the guard's, say
    std::thread opener([&] {
        // The gate opens once all three are under way: ended one after another, they would wait forever.
        while (enforcer.begun() < 3) std::this_thread::sleep_for(1ms);
        enforcer.open();
    });

    const auto results = endings.endAndWait({request(500, ProcessEnforcer::Grace::untilEnded),
                                             request(501, ProcessEnforcer::Grace::untilEnded),
                                             request(502, ProcessEnforcer::Grace::untilEnded)});
    opener.join();

    EXPECT_THAT(results, ElementsAre(true, true, false));
    using Asked = std::pair<std::int64_t, ProcessEnforcer::Grace>;
    EXPECT_THAT(enforcer.asked(), ElementsAre(Asked{502, ProcessEnforcer::Grace::whole},
                                              Asked{500, ProcessEnforcer::Grace::untilEnded},
                                              Asked{501, ProcessEnforcer::Grace::untilEnded}));
}

// The cells a run left behind are taken up beside what starts after them: the taking up returns at
// once, whatever their cells do, and what it ends is registered as being ended until its cell is
// over, for another ending to join.
TEST(CarriedEndings, LeftOverCellsAreTakenUpBesideTheStartAndWhatTheyEndIsRegistered) {
    testing::FakeProcessTree tree;
    tree.add(500, kChild);
    testing::FakeSignaller signaller;
    testing::FakeContainment cells(tree);
    cells.leaveOver("41-900-0-uid1001", kChild, {500});
    testing::BlockActionLog log;
    platform::CapturingLogSink logSink;
    GatedEnforcer enforcer;
    enforcer.open();
    ProcessRecords records{PersonUids{}};
    Heard heard;
    CarriedEndings endings({.enforcer = &enforcer, .records = &records, .logSink = &logSink});
    std::mutex mutex;
    std::optional<bool> registeredAtTheKill;
    std::optional<ProcessEndings::Begun> joined;
    cells.onKill = [&] {
        std::lock_guard lock(mutex);
        registeredAtTheKill = endings.registry().isEnding(500);
        joined = endings.start(request(500), heard.of(500), ProcessEndings::IfUnderWay::join);
    };
    cells.freezeUnconfirmed();  // it waits its patience for a freeze that never comes

    endings.takeUpLeftOvers(cells, log.writer(), 1000,
                            {.processTree = &tree, .signaller = &signaller, .nameOf = [](std::int32_t) { return ""; },
                             .logSink = &logSink});
    EXPECT_EQ(cells.cellsLeft(), 1) << "taken up beside the start, not before it";
    endings.awaitIdle();

    EXPECT_EQ(cells.cellsLeft(), 0);
    EXPECT_FALSE(tree.identity(500));
    std::lock_guard lock(mutex);
    EXPECT_EQ(registeredAtTheKill, true);
    EXPECT_EQ(joined, ProcessEndings::Begun::joined);
    EXPECT_THAT(heard.all(), ElementsAre(std::pair<std::int64_t, bool>{500, true}));
    EXPECT_THAT(log.actions(), ElementsAre("process_killed"));
    EXPECT_TRUE(enforcer.asked().empty()) << "no other ending was started";
    EXPECT_FALSE(endings.registry().anyUnderWay());
}

}  // namespace
}  // namespace norvale::daemon
