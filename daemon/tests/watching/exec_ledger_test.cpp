#include "watching/exec_ledger.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using Kind = platform::ProcessEvent::Kind;

platform::ProcessEvent event(Kind kind, std::int32_t pid, std::uint64_t stampNs) {
    return {.kind = kind, .processId = pid, .timestampNs = stampNs};
}

std::chrono::steady_clock::time_point soon() { return std::chrono::steady_clock::now() + 2s; }

TEST(ExecLedgerTest, AnExecAfterTheJudgedProgramIsAnotherProgramAndOneBeforeItIsNot) {
    ExecLedger ledger;
    const std::vector<platform::ProcessEvent> events = {event(Kind::exec, 40, 1'000), event(Kind::exit, 41, 1'500),
                                                        event(Kind::exec, 40, 2'000)};
    EXPECT_FALSE(ledger.hasBeenFed());
    ledger.noteEvents(events);
    EXPECT_TRUE(ledger.hasBeenFed());
    struct Case {
        std::int32_t pid;
        std::uint64_t since;
        bool ranAnother;
    };
    for (const Case c : {Case{40, 1'999, true}, Case{40, 2'000, false}, Case{41, 0, false}, Case{42, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.pid) + " since " + std::to_string(c.since));
        // Every event up to 2,000 has been read, so no question waits.
        EXPECT_EQ(ledger.ranAnotherProgram(c.pid, c.since, soon(), 1'999), c.ranAnother);
    }
}

// A machine that runs thousands of programs a minute: the ledger forgets execs older than it
// remembers, in drops, and keeps every recent one through them.
TEST(ExecLedgerTest, ABusyMachineIsForgottenInDropsThatKeepEveryRecentExec) {
    ExecLedger ledger;
    constexpr std::uint64_t second = 1'000'000'000;
    const std::uint64_t start = 1'000 * second;
    // Twenty thousand execs over two minutes, each of a process of its own, read in batches of ten.
    constexpr int execs = 20'000;
    const std::uint64_t apart = 2 * ExecLedger::rememberedNs / execs;
    for (int i = 0; i < execs; i += 10) {
        std::vector<platform::ProcessEvent> batch;
        for (int j = i; j < i + 10; ++j) batch.push_back(event(Kind::exec, 100'000 + j, start + j * apart));
        ledger.noteEvents(batch);
    }
    const std::uint64_t newest = start + (execs - 1) * apart;
    for (const int i : {execs - 1, execs / 2 + 100}) {  // within the remembered minute
        EXPECT_TRUE(ledger.ranAnotherProgram(100'000 + i, start + i * apart - 1, soon(), newest)) << i;
    }
    EXPECT_FALSE(ledger.ranAnotherProgram(100'000, start - 1, soon(), newest)) << "forgotten";
}

TEST(ExecLedgerTest, AQuestionWaitsForTheWatcherToReadPastTheMomentItWasAsked) {
    ExecLedger ledger;
    ledger.noteEvents(std::vector{event(Kind::exec, 7, 100)});
    // The exec of 7 at 300 was queued before the moment asked about (400) but is read a little later.
    std::jthread watcher([&] {
        std::this_thread::sleep_for(50ms);
        ledger.noteEvents(std::vector{event(Kind::exec, 7, 300), event(Kind::exit, 9, 500)});
    });
    EXPECT_TRUE(ledger.ranAnotherProgram(7, 100, soon(), 400));
}

TEST(ExecLedgerTest, WithoutAnExecTheAnswerComesOnceTheWatcherReadPastTheMomentOrTheDeadline) {
    ExecLedger ledger;
    ledger.noteEvents(std::vector{event(Kind::exec, 7, 100)});
    {
        std::jthread watcher([&] {
            std::this_thread::sleep_for(50ms);
            ledger.noteEvents(std::vector{event(Kind::fork, 8, 500)});
        });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(ledger.ranAnotherProgram(7, 100, began + 20s, 400));
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "waited for the deadline, not for the read";
    }
    // Nothing read past the moment: the deadline ends the wait.
    EXPECT_FALSE(ledger.ranAnotherProgram(7, 100, std::chrono::steady_clock::now() + 30ms, 10'000));
    // Once the watcher has stopped, nothing more will come: no wait.
    ledger.noteEnded();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(ledger.ranAnotherProgram(7, 100, began + 20s, 10'000));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

}  // namespace
}  // namespace norvale::daemon
