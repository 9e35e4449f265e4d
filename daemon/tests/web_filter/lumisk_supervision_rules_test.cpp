#include "web_filter/lumisk_supervision_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace norvale::daemon::lumisk_supervision_rules_test {
namespace {

using namespace std::chrono_literals;
using Outcome = LumiskSupervisionOutcome;
using Status = LumiskLivenessStatus;
using Times = std::vector<std::optional<contracts::Timestamp>>;

constexpr double grace = 90;
const contracts::Timestamp sweep = contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}} + 9h;

// A process created `age` before the sweep.
std::optional<contracts::Timestamp> aged(std::chrono::microseconds age) { return sweep - age; }

TEST(LumiskSupervisionRulesTest, EvaluateJudgesOnlyASilentExtensionByItsProcessesAndProbe) {
    struct Case {
        std::string_view name;
        Status status;
        Times processes;
        bool hostHealthy;
        Outcome expected;
    };
    const Case cases[] = {
        {"silent, nothing running", Status::silent, {}, true, Outcome::justLaunched},
        {"silent, nothing running, no host", Status::silent, {}, false, Outcome::justLaunched},
        {"silent, oldest exactly a grace window", Status::silent, {aged(90s), aged(10s)}, true, Outcome::justLaunched},
        {"silent, one a second older", Status::silent, {aged(10s), aged(91s)}, true, Outcome::unsupervised},
        {"silent, one a second older, no host", Status::silent, {aged(91s), aged(10s)}, false,
         Outcome::hostUnavailable},
        {"silent, a hair over the grace window", Status::silent, {aged(90s + 1us)}, true, Outcome::unsupervised},
        {"silent, one of unknown age", Status::silent, {aged(1s), std::nullopt}, true, Outcome::unsupervised},
        {"silent, one of unknown age, no host", Status::silent, {std::nullopt}, false, Outcome::hostUnavailable},
        {"silent, created after the sweep", Status::silent, {aged(-5s)}, true, Outcome::justLaunched},
        {"live stays live without a host", Status::live, {aged(1h), std::nullopt}, false, Outcome::live},
        {"live with old processes", Status::live, {aged(1h)}, true, Outcome::live},
        {"never armed", Status::neverArmed, {aged(1h)}, false, Outcome::neverArmed},
        {"never armed, nothing running", Status::neverArmed, {}, true, Outcome::neverArmed},
        {"awaiting its first beat", Status::awaitingFirstBeat, {std::nullopt, aged(1h)}, false,
         Outcome::awaitingFirstBeat},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumiskSupervisionRules::evaluate(c.status, c.processes, sweep, grace, c.hostHealthy), c.expected)
            << c.name;
    }
}

TEST(LumiskSupervisionRulesTest, OnlyUnsupervisedIsBlockedAndRawValuesRoundTrip) {
    struct Case {
        Outcome outcome;
        std::string_view raw;
        bool blocks;
    };
    for (const Case& c : {Case{Outcome::neverArmed, "NeverArmed", false},
                          Case{Outcome::awaitingFirstBeat, "AwaitingFirstBeat", false},
                          Case{Outcome::live, "Live", false}, Case{Outcome::justLaunched, "JustLaunched", false},
                          Case{Outcome::hostUnavailable, "HostUnavailable", false},
                          Case{Outcome::unsupervised, "Unsupervised", true}}) {
        EXPECT_EQ(LumiskSupervisionRules::shouldBlock(c.outcome), c.blocks) << c.raw;
        EXPECT_EQ(rawValue(c.outcome), c.raw);
        EXPECT_EQ(lumiskSupervisionOutcome(c.raw), c.outcome);
    }
    for (std::string_view other : {"unsupervised", "", "Live ", "Silent"}) {
        EXPECT_EQ(lumiskSupervisionOutcome(other), std::nullopt) << other;
    }
}

TEST(LumiskSupervisionRulesTest, ListeningLongEnoughNeedsMoreThanOneGraceWindow) {
    const auto first = sweep - 90s;
    EXPECT_FALSE(LumiskSupervisionRules::hasBeenListeningLongEnough(first, sweep, grace));
    EXPECT_TRUE(LumiskSupervisionRules::hasBeenListeningLongEnough(first, sweep + 1ms, grace));
    EXPECT_FALSE(LumiskSupervisionRules::hasBeenListeningLongEnough(sweep, sweep, grace));
    EXPECT_FALSE(LumiskSupervisionRules::hasBeenListeningLongEnough(sweep + 1h, sweep, grace));
}

}  // namespace
}  // namespace norvale::daemon::lumisk_supervision_rules_test
