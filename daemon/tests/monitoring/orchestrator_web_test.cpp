// The web filter's entry points of the orchestrator: passed to the coordinator with the children
// the policy guards at the moment of the call, answered empty without a coordinator, and never
// holding the orchestrator while the coordinator works.

#include <future>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator_fixture.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Call = RecordingLumisk::Call;

const std::vector<contracts::CompanionWebVisit> kVisits{
    {.host = "example.com", .registrableDomain = "example.com", .tabId = 3, .browser = "chromium",
     .occurredAtUtc = kMorning, .blocked = false}};

// Every entry point once, for subject `subject`; the verdicts of the two that answer.
std::pair<std::vector<contracts::CompanionWebVerdict>, std::vector<contracts::CompanionWebVerdict>> callEveryEntry(
    MonitorOrchestrator& orchestrator, std::string_view subject) {
    auto visits = orchestrator.handleWebVisits(subject, kVisits, at(0));
    auto activity = orchestrator.handleWebActivity(subject, kVisits, std::nullopt, at(1));
    orchestrator.handleWebVerdictResult(subject, {}, at(2));
    orchestrator.handleLumiskLiveness(subject, {}, at(3));
    orchestrator.probeLumiskAccessDuringSetup(at(4));
    orchestrator.observeLumiskBrowserPolicy();
    return {std::move(visits), std::move(activity)};
}

TEST_F(OrchestratorTest, WithoutCoordinatorTheVerdictListsAreEmptyAndNothingIsForwarded) {
    withLumisk = false;
    writePolicy(policyBundle({appRule("game")}));
    lumisk.verdicts = {{.host = "example.com", .action = "block"}};
    auto& orchestrator = start();

    const auto [visits, activity] = callEveryEntry(orchestrator, kChild);

    EXPECT_THAT(visits, IsEmpty());
    EXPECT_THAT(activity, IsEmpty());
    EXPECT_THAT(lumisk.calls(), IsEmpty());
    EXPECT_THAT(logLines(), IsEmpty());
}

TEST_F(OrchestratorTest, CoordinatorGetsEveryCallWithThePolicysChildrenAndItsVerdictsComeBack) {
    writePolicy(policyBundle({appRule("game")}));
    lumisk.verdicts = {{.host = "example.com", .trackingKey = "web:example.com", .action = "block"}};
    auto& orchestrator = start();

    const auto [visits, activity] = callEveryEntry(orchestrator, "1002");

    EXPECT_EQ(visits, lumisk.verdicts);
    EXPECT_EQ(activity, lumisk.verdicts);
    const std::set<std::string> children{"1001"};
    EXPECT_THAT(lumisk.calls(), ElementsAre(Call{"handleWebVisits", "1002", children},
                                            Call{"handleWebActivity", "1002", children},
                                            Call{"handleWebVerdictResult", "1002", {}},
                                            Call{"handleLumiskLiveness", "1002", children},
                                            Call{"probeFullDiskAccessDuringSetup", "", {}},
                                            Call{"observeBrowserPolicy", "", {}}));
}

TEST_F(OrchestratorTest, ChildSubjectsAreReadAfreshOnEveryCall) {
    auto& orchestrator = start();
    orchestrator.handleWebVisits(kChild, kVisits, at(0));  // no policy yet
    writePolicy(policyBundle({appRule("game")}, "1003"));
    orchestrator.handleLumiskLiveness(kChild, {}, at(1));

    EXPECT_THAT(lumisk.calls(), ElementsAre(Call{"handleWebVisits", "1001", {}},
                                            Call{"handleLumiskLiveness", "1001", {"1003"}}));
}

TEST_F(OrchestratorTest, OrchestratorStaysFreeWhileTheCoordinatorWorks) {
    writePolicy(policyBundle({appRule("game")}));
    auto& orchestrator = start();
    lumisk.hold();

    auto visit = std::async(std::launch::async, [&] { return orchestrator.handleWebVisits(kChild, kVisits, at(0)); });
    ASSERT_TRUE(lumisk.awaitCalls(1));
    // Would wait for ever if the coordinator call held the orchestrator.
    console.set(std::vector<ConsoleSession>{});
    EXPECT_EQ(orchestrator.isMonitoredChildActive(), false);
    EXPECT_EQ(visit.wait_for(seconds(0)), std::future_status::timeout);  // still inside the coordinator

    lumisk.release();
    EXPECT_THAT(visit.get(), IsEmpty());
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
