// The web-filter access record, the wait for it, and the health records.

#include <deque>

#include <gtest/gtest.h>

#include "norvale/contracts/lumisk_access_status.hpp"
#include "norvale/contracts/lumisk_access_wait.hpp"
#include "norvale/contracts/vantor_health_report.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::contracts {
namespace {

using namespace std::chrono;
using coding::Json;
using Outcome = LumiskAccessWait::Outcome;

const Timestamp kStart = Timestamp{sys_days(year{2025} / 3 / 1)} + hours(10);

// A scripted access record, clock and sleep: each read takes the next scripted record (the last one
// repeats), each sleep moves the clock on and may run a hook, e.g. to request a stop.
struct Script {
    std::deque<std::optional<LumiskAccessStatus>> records;
    Timestamp now = kStart;
    std::vector<double> sleeps{};
    int reads = 0;
    std::function<void()> duringSleep{};

    LumiskAccessWait wait(LumiskAccessWait::Options options) {
        options.read = [this] {
            ++reads;
            auto record = records.front();
            if (records.size() > 1) records.pop_front();
            return record;
        };
        options.now = [this] { return now; };
        options.sleep = [this](double seconds, std::stop_token) {
            sleeps.push_back(seconds);
            now += duration_cast<microseconds>(duration<double>(seconds));
            if (duringSleep) duringSleep();
        };
        return LumiskAccessWait(std::move(options));
    }
};

std::optional<LumiskAccessStatus> granted(Timestamp checked = kStart) { return LumiskAccessStatus{true, checked}; }
std::optional<LumiskAccessStatus> refused(Timestamp checked = kStart) { return LumiskAccessStatus{false, checked}; }

TEST(LumiskAccessStatus, ReadsOnlyCompleteWholeSecondRecords) {
    platform::testing::TemporaryFolder folder;
    struct Case {
        const char* text;
        std::optional<LumiskAccessStatus> status;
    };
    const Case cases[] = {
        {R"({"full_disk_access":true,"checked_at_utc":"2025-03-01T10:00:00Z"})", granted()},
        {R"({"full_disk_access":false,"checked_at_utc":"2025-03-01T12:00:00+02:00","x":1})", refused()},
        {R"({"full_disk_access":true,"checked_at_utc":"2025-03-01T10:00:00.000Z"})", std::nullopt},
        {R"({"checked_at_utc":"2025-03-01T10:00:00Z"})", std::nullopt},
        {R"({"full_disk_access":"yes","checked_at_utc":"2025-03-01T10:00:00Z"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumiskAccessStatus::read(folder.write(LumiskAccessStatus::fileName, c.text)), c.status) << c.text;
    }
    EXPECT_EQ(LumiskAccessStatus::read(folder / "absent.json"), std::nullopt);
    EXPECT_EQ(Json::parse(LumiskAccessStatus::makeEncoder().encode(*granted(kStart + milliseconds(900))).value()),
              Json::parse(R"({"full_disk_access":true,"checked_at_utc":"2025-03-01T10:00:00Z"})"));
}

TEST(LumiskAccessWait, ConfigurationIsClampedAndDefaulted) {
    EXPECT_EQ(LumiskAccessWait().timeout(), 300);
    EXPECT_EQ(LumiskAccessWait().pollInterval(), 2);
    EXPECT_EQ(LumiskAccessWait({.timeout = -1}).timeout(), 0);
    EXPECT_EQ(LumiskAccessWait({.timeout = std::nan("")}).timeout(), 0);
    EXPECT_EQ(LumiskAccessWait({.pollInterval = 0}).pollInterval(), 0.05);
    EXPECT_EQ(LumiskAccessWait({.pollInterval = -3}).pollInterval(), 0.05);
    EXPECT_EQ(LumiskAccessWait({.pollInterval = std::nan("")}).pollInterval(), 0.05);
}

TEST(LumiskAccessWait, ReportsBeforeReportedSinceAreStaleBeyondOneSecond) {
    const Timestamp since = kStart + seconds(10);
    struct Case {
        std::optional<LumiskAccessStatus> record;
        std::optional<Timestamp> since;
        std::optional<bool> report;
    };
    const Case cases[] = {
        {granted(since - seconds(2)), since, std::nullopt},
        {granted(since - seconds(1)), since, true},
        {granted(since - milliseconds(500)), since, true},
        {refused(since - seconds(1)), since, false},
        {granted(kStart - hours(100)), std::nullopt, true},
        {std::nullopt, since, std::nullopt},
    };
    for (const Case& c : cases) {
        Script script{{c.record}};
        EXPECT_EQ(script.wait({.reportedSince = c.since}).currentReport(), c.report);
    }
}

TEST(LumiskAccessWait, RunPollsUntilGrantedHandingEveryReadToTheCallback) {
    Script script{{std::nullopt, refused(), std::nullopt, granted()}};
    std::vector<std::optional<bool>> seen;
    const Outcome outcome = script.wait({.timeout = 60}).run([&](std::optional<bool> r) { seen.push_back(r); });
    EXPECT_EQ(outcome, Outcome::granted());
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{std::nullopt, false, std::nullopt, true}));
    EXPECT_EQ(script.sleeps, (std::vector<double>{2, 2, 2}));
}

TEST(LumiskAccessWait, RunTimesOutWithTheLastReadAloneAndShortensTheLastSleep) {
    Script script{{refused(), refused(), std::nullopt}};
    std::vector<std::optional<bool>> seen;
    const Outcome outcome = script.wait({.timeout = 5}).run([&](std::optional<bool> r) { seen.push_back(r); });
    EXPECT_EQ(outcome, Outcome::timedOut(std::nullopt));
    EXPECT_EQ(script.sleeps, (std::vector<double>{2, 2, 1}));
    EXPECT_EQ(seen.size(), 4u);

    // A slow callback's time counts against the deadline.
    Script slow{{refused()}};
    const Outcome slowOutcome =
        slow.wait({.timeout = 5}).run([&](std::optional<bool>) { slow.now += seconds(3); });
    EXPECT_EQ(slowOutcome, Outcome::timedOut(false));
    EXPECT_EQ(slow.sleeps, (std::vector<double>{2}));
}

TEST(LumiskAccessWait, ATimeoutOfZeroReadsOnce) {
    struct Case {
        std::optional<LumiskAccessStatus> record;
        bool stopped;
        Outcome outcome;
    };
    const Case cases[] = {
        {granted(), true, Outcome::granted()},
        {refused(), true, Outcome::cancelled(false)},
        {refused(), false, Outcome::timedOut(false)},
        {std::nullopt, false, Outcome::timedOut(std::nullopt)},
    };
    for (const Case& c : cases) {
        Script script{{c.record}};
        std::stop_source stop;
        if (c.stopped) stop.request_stop();
        int calls = 0;
        EXPECT_EQ(script.wait({.timeout = 0}).run([&](std::optional<bool>) { ++calls; }, stop.get_token()), c.outcome);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(script.reads, 1);
        EXPECT_TRUE(script.sleeps.empty());
    }
}

TEST(LumiskAccessWait, CancellationDuringASleepIsSeenAfterOneMoreRead) {
    for (const auto& [last, outcome] : {std::pair{refused(), Outcome::cancelled(false)},
                                        std::pair{granted(), Outcome::granted()}}) {
        Script script{{std::nullopt, last}};
        std::stop_source stop;
        script.duringSleep = [&] { stop.request_stop(); };
        int calls = 0;
        EXPECT_EQ(script.wait({}).run([&](std::optional<bool>) { ++calls; }, stop.get_token()), outcome);
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(script.sleeps.size(), 1u);
    }

    Script first{{std::nullopt, std::nullopt, refused()}};
    std::stop_source stop;
    first.duringSleep = [&] { stop.request_stop(); };
    EXPECT_EQ(first.wait({}).firstReport(60, stop.get_token()), std::nullopt);
    EXPECT_EQ(first.reads, 2);

    Script found{{std::nullopt, refused()}};
    std::stop_source stopFound;
    found.duringSleep = [&] { stopFound.request_stop(); };
    EXPECT_EQ(found.wait({}).firstReport(60, stopFound.get_token()), false);
}

TEST(LumiskAccessWait, FirstReportWaitsItsOwnTimeForAnyReport) {
    Script script{{std::nullopt, std::nullopt, refused()}};
    const auto wait = script.wait({.timeout = 0, .pollInterval = 0.5});
    EXPECT_EQ(wait.firstReport(10), false);
    EXPECT_EQ(script.sleeps, (std::vector<double>{0.5, 0.5}));

    Script none{{std::nullopt}};
    EXPECT_EQ(none.wait({}).firstReport(0), std::nullopt);
    EXPECT_EQ(none.reads, 1);
    EXPECT_EQ(none.wait({}).firstReport(3), std::nullopt);
    EXPECT_EQ(none.sleeps, (std::vector<double>{2, 1}));
}

TEST(HealthReport, FindingsWithoutARepairLeaveTheKeyOut) {
    const VantorHealthReport report{kStart, true, false, true, false, "/etc/x/vantor-safeguards.json",
                                    {{"daemon_not_running", "error", "Not running", "The service stopped.", std::nullopt},
                                     {"agent", "warning", "Agent", "Not loaded.", std::string("repair_agent")}},
                                    true};
    const auto json = HealthCoding::makeEncoder().encodeJson(report);
    ASSERT_TRUE(json.has_value());
    EXPECT_FALSE((*json)["findings"][0].contains("repairAction"));
    EXPECT_EQ((*json)["findings"][1]["repairAction"], "repair_agent");
    EXPECT_EQ((*json)["safeguardPath"], "/etc/x/vantor-safeguards.json");
    EXPECT_EQ(HealthCoding::makeDecoder().decodeJson<VantorHealthReport>(*json), report);

    const auto finding = HealthCoding::makeDecoder().decode<VantorHealthFinding>(
        R"({"id":"a","severity":"info","title":"t","detail":"d","repairAction":null})");
    ASSERT_TRUE(finding.has_value());
    EXPECT_FALSE(finding->repairAction.has_value());
    EXPECT_FALSE(HealthCoding::makeDecoder().decode<VantorHealthFinding>(R"({"id":"a","severity":"info","title":"t"})"));
}

}  // namespace
}  // namespace norvale::contracts
