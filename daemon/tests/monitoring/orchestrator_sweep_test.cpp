// The process sweep: the batch handed to the engine, the web filter's supervision call, the actions
// carried out, and the screen-time anchors kept for the guarded children.

#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator_spoilable_engine.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const Json kDeviceHour = {{"device_daily_limit_minutes", 60}};

// Children with an hour of device time each, in the policy's order.
std::string childrenBundle(const std::vector<std::string>& subjects) {
    Json bundle = Json::parse(policyBundle({}, subjects.at(0), kDeviceHour));
    const Json first = bundle["child_policy_sets"][0];
    for (std::size_t i = 1; i < subjects.size(); ++i) {
        Json set = first;
        set["subject_platform_id"] = subjects[i];
        bundle["child_policy_sets"].push_back(set);
    }
    return bundle.dump();
}

class OrchestratorSweepTest : public SpoilableEngineTest {
protected:
    // The observations of the batches submitted so far, the last batch's.
    Json lastBatch() const {
        const auto batches = submittedEvents("process_snapshot_batch");
        return batches.empty() ? Json() : batches.back().at("payload");
    }
    std::vector<std::int64_t> batchIds() const {
        std::vector<std::int64_t> ids;
        const Json batch = lastBatch();
        for (const auto& observation : batch.at("observations")) ids.push_back(observation.at("process_id"));
        return ids;
    }
    // "user_sid:process_id:raw_process_name" of every screen-time record.
    std::vector<std::string> trackedAnchors() const {
        std::vector<std::string> out;
        for (const auto& payload : payloads("screen_time_activity_tracked")) {
            out.push_back(payload.at("user_sid").get<std::string>() + ":" + payload.at("process_id").dump() + ":" +
                          payload.at("raw_process_name").get<std::string>());
        }
        return out;
    }
    void putNamed(std::int64_t pid, std::string name, std::uint32_t owner = kChildUid) {
        inspector.put({.processId = pid,
                       .owner = owner,
                       .executablePath = "/usr/bin/" + name,
                       .creationUtc = kMorning,
                       .appName = std::move(name)});
    }
};

TEST_F(OrchestratorSweepTest, AnEmptyMachineStillSubmitsAnEmptyBatchAndRecordsTheSweep) {
    writePolicy(policyBundle({}));
    start().runSweep(at(0));

    const auto batches = submittedEvents("process_snapshot_batch");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].at("source"), "sweep");
    EXPECT_EQ(batches[0].at("payload"), (Json{{"scope", "sweep"}, {"observations", Json::array()}}));
    EXPECT_THAT(payloads("process_decision"),
                ElementsAre(Json{{"source", "sweep"}, {"decision", "ok"}, {"observed", 0}}));
    EXPECT_THAT(payloads("screen_time_activity_tracked"), IsEmpty());
}

TEST_F(OrchestratorSweepTest, EachProcessIsDescribedAsAStartIs) {
    writePolicy(policyBundle({}));
    inspector.put({.processId = 10,
                   .owner = kChildUid,
                   .executablePath = "/usr/bin/game",
                   .creationUtc = kMorning,
                   .appName = "game"});
    inspector.put({.processId = 11, .owner = kChildUid, .executablePath = "/usr/bin/fake", .verified = false});
    inspector.put({.processId = 12, .owner = kChildUid, .appName = "ghost"});  // no readable path
    bundles.byPath["/usr/bin/game"] = "org.example.game";
    hosts.byPath["/usr/bin/game"] = "/usr/bin/launcher";
    start().runSweep(at(0));

    Json observations = lastBatch().at("observations");
    ASSERT_EQ(observations.size(), 3u);
    EXPECT_THAT(observations[0].at("process_started_at_utc").get<std::string>(),
                ::testing::StartsWith("2026-03-14T10:00:00"));
    observations[0].erase("process_started_at_utc");
    EXPECT_EQ(observations[0], (Json{{"platform", "macos"},
                                     {"subject_platform_id", "1001"},
                                     {"process_id", 10},
                                     {"raw_process_name", "game"},
                                     {"normalized_path", "/usr/bin/game"},
                                     {"bundle_id", "org.example.game"},
                                     {"path_present", true},
                                     {"is_trusted_location", true},
                                     {"is_os_component", true},
                                     {"host_executable_path", "/usr/bin/launcher"}}))
        << observations[0].dump();

    // A path the process may be faking is sent, but counts as no system program.
    EXPECT_EQ(observations[1].at("normalized_path"), "/usr/bin/fake");
    EXPECT_EQ(observations[1].at("is_os_component"), false);
    EXPECT_EQ(observations[1].at("is_trusted_location"), false);

    EXPECT_EQ(observations[2].at("path_present"), false);
    EXPECT_FALSE(observations[2].contains("normalized_path"));
    EXPECT_FALSE(observations[2].contains("host_executable_path"));
    EXPECT_EQ(observations[2].at("is_os_component"), false);
    EXPECT_EQ(observations[2].at("is_trusted_location"), false);
}

TEST_F(OrchestratorSweepTest, OwnProcessesAreCountedAndSupervisedButNotSubmitted) {
    writePolicy(policyBundle({}));
    const std::string agent = (root / "bin/norvale-vantor-em").string();
    inspector.put({.processId = 10, .owner = 0, .executablePath = agent});
    inspector.put({.processId = 11, .owner = kChildUid, .executablePath = agent, .verified = false});
    inspector.putChild(12, "/usr/bin/game");
    bundles.byPath["/usr/bin/game"] = "org.example.game";
    start().runSweep(at(0));

    EXPECT_THAT(batchIds(), ElementsAre(11, 12)) << "an unverified path is never the daemon's own";
    EXPECT_THAT(fieldOf("process_decision", "observed"), ElementsAre("3"));

    ASSERT_EQ(lumisk.names(), std::vector<std::string>{"enforceSupervision"});
    EXPECT_EQ(lumisk.calls()[0].childSubjects, std::set<std::string>{"1001"});
    const auto supervised = lumisk.supervisedProcesses();
    ASSERT_EQ(supervised.size(), 3u);
    EXPECT_EQ(supervised[0].snapshot.processId, 10);
    EXPECT_EQ(supervised[2].snapshot.processId, 12);
    EXPECT_EQ(supervised[2].bundleId, "org.example.game");
}

TEST_F(OrchestratorSweepTest, WithoutAWebFilterNoSupervisionIsAsked) {
    withLumisk = false;
    writePolicy(policyBundle({}));
    inspector.putChild(12, "/usr/bin/game");
    start().runSweep(at(0));

    EXPECT_THAT(lumisk.calls(), IsEmpty());
    EXPECT_THAT(batchIds(), ElementsAre(12));
}

TEST_F(OrchestratorSweepTest, TheOrchestratorStaysUsableWhileTheWebFilterSupervises) {
    writePolicy(policyBundle({}));
    auto& orchestrator = start();
    lumisk.hold();
    auto sweep = std::async(std::launch::async, [&] { orchestrator.runSweep(at(0)); });
    ASSERT_TRUE(lumisk.awaitCalls(1));

    auto other = std::async(std::launch::async, [&] { return orchestrator.loadWatchedPolicyIndex(); });
    EXPECT_EQ(other.wait_for(Latch::patience), std::future_status::ready) << "the sweep held the lock";
    lumisk.release();
    sweep.get();
    EXPECT_THAT(fieldOf("process_decision", "decision"), ElementsAre("ok"));
}

TEST_F(OrchestratorSweepTest, TheEnginesAnswerIsCarriedOut) {
    writePolicy(policyBundle({appRule("kidgame", {{"blocked_now", true}})}));
    inspector.putChild(40, "/usr/games/kidgame");
    auto& orchestrator = start();
    orchestrator.runSweep(at(0));
    orchestrator.awaitPendingTerminations();

    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(40));
    std::vector<std::string> actionSources;
    for (const auto& payload : payloads("process_decision")) {
        if (payload.contains("action_type")) actionSources.push_back(payload.at("source"));
    }
    EXPECT_THAT(actionSources, ::testing::Each("sweep"));
    EXPECT_THAT(actionSources, ::testing::Not(IsEmpty()));
}

TEST_F(OrchestratorSweepTest, AFailedSubmissionIsLoggedAndScreenTimeIsStillTracked) {
    writePolicy(policyBundle({}, kChild, kDeviceHour));
    putNamed(10, "bash");
    library.failSubmits(true);
    start().runSweep(at(0));

    EXPECT_THAT(logLines(), ::testing::Contains(HasSubstr("Sweep failed: ")));
    EXPECT_THAT(payloads("process_decision"), IsEmpty());
    EXPECT_THAT(trackedAnchors(), ElementsAre("1001:10:bash"));
}

TEST_F(OrchestratorSweepTest, AChildIsAnchoredOnFinderElseOnItsFirstProcess) {
    writePolicy(childrenBundle({"1001", "1002", "1003"}));
    putNamed(9, "Finder", 2000);  // another user's
    const std::vector<std::vector<std::string>> namesByChild = {
        {"Dock", "Finder", "Safari"},
        {"Dock", "Safari"},
        {"Dock", "FINDER"},
    };
    for (std::size_t child = 0; child < namesByChild.size(); ++child) {
        std::int64_t pid = 10 * static_cast<std::int64_t>(child + 1);
        for (const auto& name : namesByChild[child]) putNamed(pid++, name, 1001 + static_cast<std::uint32_t>(child));
    }
    start().runSweep(at(0));

    EXPECT_THAT(trackedAnchors(), ElementsAre("1001:11:Finder", "1002:20:Dock", "1003:31:FINDER"));
}

TEST_F(OrchestratorSweepTest, ALiveAnchorKeepsItsProcess) {
    writePolicy(policyBundle({}, kChild, kDeviceHour));
    putNamed(10, "Dock");
    auto& orchestrator = start();
    orchestrator.runSweep(at(0));
    putNamed(11, "Finder");  // would be chosen if the child had no anchor
    orchestrator.runSweep(at(300));

    EXPECT_THAT(trackedAnchors(), Each("1001:10:Dock"));
    const auto anchors = engine().getScreenTimeAnchors();
    ASSERT_TRUE(anchors.has_value());
    ASSERT_EQ(anchors->size(), 1u);
    EXPECT_EQ((*anchors)[0].processId, 10);
}

TEST_F(OrchestratorSweepTest, AnAnchorWhoseIdWasReusedByAnotherUserIsReplaced) {
    writePolicy(policyBundle({}, kChild, kDeviceHour));
    putNamed(11, "Finder");
    auto& orchestrator = start();
    orchestrator.runSweep(at(0));

    putNamed(11, "Finder", 2000);  // the child's Finder ended; another user's process got its id
    putNamed(13, "Terminal");
    orchestrator.runSweep(at(300));

    EXPECT_THAT(trackedAnchors(), ElementsAre("1001:11:Finder", "1001:13:Terminal"));
}

TEST_F(OrchestratorSweepTest, GuardedChildrenAreTrackedInTextOrderAndThoseRunningNothingAreSkipped) {
    Json bundle = Json::parse(childrenBundle({"1001", "501"}));
    Json idle = bundle["child_policy_sets"][0];
    idle["subject_platform_id"] = "1002";  // guarded, no process
    bundle["child_policy_sets"].push_back(idle);
    writePolicy(bundle.dump());
    putNamed(10, "bash", 501);
    putNamed(20, "bash", 1001);
    start().runSweep(at(0));

    EXPECT_THAT(trackedAnchors(), ElementsAre("1001:20:bash", "501:10:bash"));
}

TEST_F(OrchestratorSweepTest, WithoutAnchorsEveryGuardedChildWithAProcessIsTracked) {
    writePolicy(childrenBundle({"1001", "501"}));
    putNamed(10, "bash", 501);
    putNamed(20, "bash", 1001);
    spoilable.spoilExports(1);  // the anchors' read fails; the tracking itself works
    start().runSweep(at(0));

    EXPECT_THAT(trackedAnchors(), ElementsAre("1001:20:bash", "501:10:bash"));
    EXPECT_THAT(logLines(), ::testing::Not(::testing::Contains(HasSubstr("Screen-time anchor failed"))));
}

TEST_F(OrchestratorSweepTest, AFailingAnchorIsLoggedAndTheNextChildIsStillTried) {
    writePolicy(childrenBundle({"1001", "501"}));
    putNamed(10, "bash", 501);
    putNamed(20, "bash", 1001);
    spoilable.spoilExports(-1);
    start().runSweep(at(0));

    std::vector<std::string> failures;
    for (const auto& line : logLines()) {
        if (line.starts_with("Screen-time anchor failed for ")) failures.push_back(line.substr(0, line.find("): ") + 3));
    }
    EXPECT_THAT(failures, ElementsAre("Screen-time anchor failed for 1001 (sweep_screen_time): ",
                                      "Screen-time anchor failed for 501 (sweep_screen_time): "));
    EXPECT_THAT(trackedAnchors(), IsEmpty());
    EXPECT_THAT(fieldOf("process_decision", "observed"), ElementsAre("2"));
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
