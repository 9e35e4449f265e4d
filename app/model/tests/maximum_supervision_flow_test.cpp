#include "model/maximum_supervision_flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "model/maximum_supervision_copy.hpp"
#include "model/setup_beacon.hpp"

namespace norvale::app {
namespace maximum_supervision_flow_cases {

using namespace maximum_supervision;
using Phases = std::vector<Phase>;

const contracts::Timestamp start{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}};

// The service's access record and the passing of time, both made up: every pause moves the clock on
// at once, and the record says what `reportAt` gives for the read's number (0: the first read).
struct FakeService {
    double seconds = 0;
    int reads = 0;
    int pauses = 0;
    std::function<std::optional<bool>(int read)> reportAt = [](int) { return std::nullopt; };
    // When the record was written, in seconds from the start; none: just now, at every read.
    std::optional<double> writtenAt;
    std::function<void(int pause)> onPause = [](int) {};

    contracts::Timestamp now() const {
        return start + std::chrono::duration_cast<contracts::Timestamp::duration>(std::chrono::duration<double>(seconds));
    }

    contracts::LumiskAccessWait::Options options() {
        contracts::LumiskAccessWait::Options options;
        options.read = [this]() -> std::optional<contracts::LumiskAccessStatus> {
            const auto report = reportAt(reads++);
            if (!report) return std::nullopt;
            if (!writtenAt) return contracts::LumiskAccessStatus{*report, now()};
            return contracts::LumiskAccessStatus{
                *report, start + std::chrono::duration_cast<contracts::Timestamp::duration>(std::chrono::duration<double>(*writtenAt))};
        };
        options.now = [this] { return now(); };
        options.sleep = [this](double pause, std::stop_token) {
            seconds += pause;
            onPause(pauses++);
        };
        return options;
    }
};

struct FlowRun {
    Phases phases;
    Result result;
    int guidanceShown = 0;
};

class MaximumSupervisionFlowSteps : public ::testing::Test {
protected:
    FakeService service;
    bool activationWorks = true;
    int activations = 0;
    std::stop_source stop;
    std::function<void()> duringActivation = [] {};

    FlowRun runFlow() {
        FlowRun out;
        MaximumSupervisionFlow flow;
        flow.turnOnSafeguards = [this] {
            ++activations;
            duringActivation();
            return activationWorks;
        };
        flow.showFullDiskAccessGuidance = [&out] { ++out.guidanceShown; };
        flow.wait = service.options();
        flow.wait.timeout = 300;
        flow.wait.pollInterval = 2;
        flow.firstReportTimeout = 15;
        out.result = flow.run([&out](const Phase& phase) { out.phases.push_back(phase); }, stop.get_token());
        return out;
    }
};

TEST_F(MaximumSupervisionFlowSteps, AServiceThatAlreadyHasTheAccessEndsOnWithoutGuidance) {
    service.reportAt = [](int) { return true; };
    const auto ran = runFlow();
    EXPECT_EQ(ran.result, Result{On{}});
    EXPECT_EQ(ran.phases, (Phases{TurningOnSafeguards{}, Finished{On{}}}));
    EXPECT_EQ(ran.guidanceShown, 0);
    EXPECT_EQ(service.reads, 1);
}

TEST_F(MaximumSupervisionFlowSteps, AFalseReportShowsTheGuidanceAndEveryPollUntilTheAccessIsGranted) {
    // The first read says no access; the parent switches it on before the fourth.
    service.reportAt = [](int read) { return read >= 3; };
    const auto ran = runFlow();
    EXPECT_EQ(ran.result, Result{On{}});
    EXPECT_EQ(ran.phases, (Phases{TurningOnSafeguards{}, WaitingForFullDiskAccess{false}, WaitingForFullDiskAccess{false},
                                  WaitingForFullDiskAccess{false}, WaitingForFullDiskAccess{true}, Finished{On{}}}));
    EXPECT_EQ(ran.guidanceShown, 1);
    EXPECT_EQ(service.seconds, 4) << "one poll at once, then one every 2 s";
}

TEST_F(MaximumSupervisionFlowSteps, AServiceThatNeverReportsGetsFifteenSecondsThenFiveMinutes) {
    const auto ran = runFlow();
    EXPECT_EQ(ran.result, (Result{OnWithoutSafariRepair{TimedOut{std::nullopt}}}));
    ASSERT_GE(ran.phases.size(), 3u);
    EXPECT_EQ(ran.phases[1], Phase{WaitingForFullDiskAccess{std::nullopt}});
    EXPECT_EQ(ran.phases.back(), (Phase{Finished{OnWithoutSafariRepair{TimedOut{std::nullopt}}}}));
    EXPECT_EQ(ran.guidanceShown, 1);
    EXPECT_EQ(service.seconds, 15 + 300);
    // The first-report wait hands over nothing; the long wait publishes each of its 151 polls.
    EXPECT_EQ(ran.phases.size(), 1u + 1u + 151u + 1u);
}

TEST_F(MaximumSupervisionFlowSteps, AServiceThatKeepsSayingNoTimesOutWithItsLastReport) {
    service.reportAt = [](int) { return false; };
    const auto ran = runFlow();
    EXPECT_EQ(ran.result, (Result{OnWithoutSafariRepair{TimedOut{false}}}));
    EXPECT_EQ(service.seconds, 300) << "the first report came at once";
}

TEST_F(MaximumSupervisionFlowSteps, ARecordFromBeforeTheStartCountsAsNoReport) {
    service.reportAt = [](int) { return true; };
    service.writtenAt = -5;  // by an earlier run of the service
    EXPECT_EQ(runFlow().result, (Result{OnWithoutSafariRepair{TimedOut{std::nullopt}}}));

    service = {};
    service.reportAt = [](int) { return true; };
    service.writtenAt = -0.5;  // within the second a record's time is rounded to
    EXPECT_EQ(runFlow().result, Result{On{}});
}

TEST_F(MaximumSupervisionFlowSteps, FailedActivationEndsAtOnceWithoutWaitingOrGuidance) {
    activationWorks = false;
    const auto ran = runFlow();
    EXPECT_EQ(ran.result, Result{SafeguardsFailed{}});
    EXPECT_EQ(ran.phases, (Phases{TurningOnSafeguards{}, Finished{SafeguardsFailed{}}}));
    EXPECT_EQ(ran.guidanceShown, 0);
    EXPECT_EQ(service.reads, 0);
}

TEST_F(MaximumSupervisionFlowSteps, SkippingDuringTheWaitEndsItAsSkippedWithTheLastReport) {
    service.reportAt = [](int) { return false; };
    service.onPause = [this](int pause) {
        if (pause == 2) stop.request_stop();
    };
    const auto ran = runFlow();
    EXPECT_EQ(ran.result, (Result{OnWithoutSafariRepair{Skipped{false}}}));
    EXPECT_EQ(ran.guidanceShown, 1);
}

TEST_F(MaximumSupervisionFlowSteps, CancellingDuringActivationStillFinishesItReadsOnceEachAndShowsTheGuidance) {
    duringActivation = [this] { stop.request_stop(); };
    const auto ran = runFlow();
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(service.reads, 2) << "one read for each wait";
    EXPECT_EQ(ran.guidanceShown, 1);
    EXPECT_EQ(ran.result, (Result{OnWithoutSafariRepair{Skipped{std::nullopt}}}));
    EXPECT_EQ(ran.phases, (Phases{TurningOnSafeguards{}, WaitingForFullDiskAccess{std::nullopt},
                                  WaitingForFullDiskAccess{std::nullopt},
                                  Finished{OnWithoutSafariRepair{Skipped{std::nullopt}}}}));

    // A read that reports the access still counts, however the flow was stopped.
    service = {};
    service.reportAt = [](int read) { return read == 1; };
    EXPECT_EQ(runFlow().result, Result{On{}});
}

TEST(MaximumSupervisionTexts, EachResultHasItsTextAndBeaconCode) {
    const std::string note =
        "Everything in Standard Supervision is on. Until norvale-vantor-mr has Full Disk Access, Norvale can still "
        "close Safari when web safety is off, but cannot turn it back on by itself.";
    struct Case {
        Result result;
        std::string text;
        const char* code;
    };
    const Case cases[] = {
        {On{},
         "Everything is set. If web safety ever gets switched off in Safari, Norvale turns it back on and lets your "
         "child know why.",
         "a-fda-on"},
        {SafeguardsFailed{},
         "Norvale could not finish turning on its safeguards, so the Full Disk Access step was not started. Nothing "
         "was skipped silently \u2014 fix what is described here, then choose Try Again.",
         "a-fda-fail"},
        {OnWithoutSafariRepair{Skipped{false}},
         "You finished without the Full Disk Access step. " + note +
             " You can do it any time from the last setup step, or choose Try Again.",
         "a-fda-skip-r0"},
        {OnWithoutSafariRepair{Skipped{std::nullopt}},
         "You finished without the Full Disk Access step. " + note +
             " You can do it any time from the last setup step, or choose Try Again.",
         "a-fda-skip-rn"},
        {OnWithoutSafariRepair{TimedOut{false}},
         "Norvale did not see Full Disk Access switched on within 5 minutes. " + note +
             " Switch it on, then choose Try Again.",
         "a-fda-tmo-r0"},
        {OnWithoutSafariRepair{TimedOut{true}},
         "Norvale did not see Full Disk Access switched on within 5 minutes. " + note +
             " Switch it on, then choose Try Again.",
         "a-fda-tmo-r1"},
        {OnWithoutSafariRepair{TimedOut{std::nullopt}},
         "The Norvale service did not check in within 5 minutes, so Norvale could not confirm Full Disk Access. " +
             note + " Check the services below, then choose Try Again.",
         "a-fda-tmo-rn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(MaximumSupervisionCopy::message(c.result), c.text);
        EXPECT_EQ(SetupBeacon::fullDiskAccess(c.result), c.code);
    }
}

TEST(MaximumSupervisionTexts, GuidanceAndWaitingLinesNameTheServiceProgram) {
    EXPECT_EQ(MaximumSupervisionCopy::serviceListName(), "norvale-vantor-mr");
    const auto steps = MaximumSupervisionCopy::guidanceSteps();
    EXPECT_EQ(steps[0], "In the Full Disk Access list that just opened, click + (macOS may ask for your password).");
    EXPECT_EQ(steps[1], "Choose norvale-vantor-mr \u2014 Finder is showing it, so you can also drag it into the list.");
    EXPECT_EQ(steps[2],
              "Make sure the switch next to norvale-vantor-mr is on. Norvale notices by itself, usually within a few "
              "seconds.");
    EXPECT_EQ(MaximumSupervisionCopy::waitingStatus(std::nullopt), "Waiting for the Norvale service to check in\u2026");
    EXPECT_EQ(MaximumSupervisionCopy::waitingStatus(true), "Full Disk Access is on.");
    EXPECT_EQ(MaximumSupervisionCopy::waitingStatus(false),
              "Waiting for Full Disk Access to be switched on for norvale-vantor-mr\u2026");
}

}  // namespace maximum_supervision_flow_cases
}  // namespace norvale::app
