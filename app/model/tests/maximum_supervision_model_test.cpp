#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "model/file_manager_reveal.hpp"
#include "model/testing/held_background_runner.hpp"
#include "model/testing/fake_lumisk_access_service.hpp"
#include "model/testing/manual_ui_executor.hpp"
#include "model/testing/slow_file_manager.hpp"
#include "model_world.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/platform/program_runner.hpp"

namespace norvale::app {
namespace maximum_supervision_model_cases {

using namespace std::chrono_literals;
using namespace maximum_supervision;
using testing::ModelWorld;
using Words = std::vector<std::string>;
using Phases = std::vector<Phase>;

class MaximumSupervisionModel : public ::testing::Test {
protected:
    ModelWorld world;
    testing::ManualUiExecutor ui;
    testing::HeldBackgroundRunner background;
    testing::FakeLumiskAccessService service{true};  // time runs freely unless held
    std::unique_ptr<AppModel> model;
    Phases phases;

    void SetUp() override {
        world.machine.accounts = {{"alice", 1000, true, false, ""}, {"bob", 1001, false, true, ""}};
        world.lumiskAccessWait = service.options();
        model = world.makeModel(ui, background);
        model->maximumSupervisionPhase.observe([this](const std::optional<Phase>& phase) {
            if (phase) phases.push_back(*phase);
        });
    }

    // Turns the UI thread's work (and, unless told not to, the held helper runs) until `condition`
    // holds. The flow runs on a thread of its own; the bound only keeps a broken flow from hanging the
    // test.
    bool pumpUntil(const std::function<bool()>& condition, bool finishHelperRuns = true) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            ui.runAll();
            if (finishHelperRuns && background.held() > 0) background.finishAll();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    bool finishedWith(const Result& result) {
        return pumpUntil([&] { return model->maximumSupervisionPhase() == std::optional<Phase>(Finished{result}); });
    }
    bool waitingWith(std::optional<bool> report) {
        return pumpUntil(
            [&] { return model->maximumSupervisionPhase() == std::optional<Phase>(WaitingForFullDiskAccess{report}); });
    }
    std::vector<Words> helperVerbs() const {
        std::vector<Words> verbs;
        for (const auto& call : world.helperPrograms.calls("helper")) verbs.push_back({call.at(0)});
        return verbs;
    }
    bool sentBeacon(const std::string& code) const {
        return std::ranges::find(world.beacons, ModelWorld::Codes{code}) != world.beacons.end();
    }
};

TEST_F(MaximumSupervisionModel, AServiceThatAlreadyHasTheAccessEndsOnAfterActivation) {
    service.reports(true);
    model->activateMaximumSupervision();
    ASSERT_TRUE(finishedWith(On{}));
    EXPECT_EQ(phases, (Phases{TurningOnSafeguards{}, Finished{On{}}}));
    EXPECT_EQ(helperVerbs(), (std::vector<Words>{{"activate"}}));
    EXPECT_TRUE(model->activationSuccess());
    EXPECT_TRUE(world.fileManager->shown().empty());
    EXPECT_TRUE(sentBeacon("a-fda-on"));
}

TEST_F(MaximumSupervisionModel, AServiceThatNeverChecksInGetsTheGuidanceAndTimesOut) {
    model->activateMaximumSupervision();
    ASSERT_TRUE(finishedWith(OnWithoutSafariRepair{TimedOut{std::nullopt}}));
    EXPECT_EQ(phases, (Phases{TurningOnSafeguards{}, WaitingForFullDiskAccess{std::nullopt},
                              Finished{OnWithoutSafariRepair{TimedOut{std::nullopt}}}}));
    EXPECT_EQ(world.fileManager->shown(),
              std::vector<std::filesystem::path>{std::filesystem::path(contracts::VantorPaths::serviceBinary)});
    EXPECT_TRUE(sentBeacon("a-fda-tmo-rn"));
}

TEST_F(MaximumSupervisionModel, WhileWaitingASecondStartDoesNothingThenSkipEndsItAndTryAgainStartsOver) {
    service.reports(false);
    service.holdPauses(true);
    model->activateMaximumSupervision();
    ASSERT_TRUE(waitingWith(false));
    EXPECT_EQ(model->lumiskFullDiskAccess(), std::optional<bool>(false));

    model->activateMaximumSupervision();
    ui.runAll();
    EXPECT_EQ(background.held(), 0u);
    EXPECT_EQ(helperVerbs(), (std::vector<Words>{{"activate"}})) << "no second activation";

    model->skipFullDiskAccessStep();
    ASSERT_TRUE(finishedWith(OnWithoutSafariRepair{Skipped{false}}));
    EXPECT_TRUE(sentBeacon("a-fda-skip-r0"));

    // Try Again: activation runs again, and this time the service has the access.
    service.holdPauses(false);
    service.reports(true);
    phases.clear();
    model->activateMaximumSupervision();
    ASSERT_TRUE(finishedWith(On{}));
    EXPECT_EQ(phases, (Phases{TurningOnSafeguards{}, Finished{On{}}}));
    EXPECT_EQ(helperVerbs(), (std::vector<Words>{{"activate"}, {"activate"}}));
}

TEST_F(MaximumSupervisionModel, SkippingDuringActivationLetsItFinishThenStillShowsTheGuidance) {
    model->activateMaximumSupervision();
    ASSERT_TRUE(pumpUntil([&] { return background.held() == 1; }, false)) << "activation's helper run is under way";
    model->skipFullDiskAccessStep();
    ASSERT_TRUE(finishedWith(OnWithoutSafariRepair{Skipped{std::nullopt}}));
    EXPECT_TRUE(model->activationSuccess()) << "the helper run was not abandoned";
    EXPECT_EQ(world.fileManager->shown().size(), 1u);
    EXPECT_TRUE(sentBeacon("a-fda-skip-rn"));
}

TEST_F(MaximumSupervisionModel, FailedActivationEndsWithoutTheAccessStep) {
    world.helperPrograms.helperAnswers("activate", "service missing\n", 3);
    model->activateMaximumSupervision();
    ASSERT_TRUE(finishedWith(SafeguardsFailed{}));
    EXPECT_EQ(model->activationMessage(), "Activation failed: service missing\n");
    EXPECT_TRUE(world.fileManager->shown().empty());
    EXPECT_TRUE(sentBeacon("a-fda-fail"));
}

TEST_F(MaximumSupervisionModel, AModelThatEndsMidFlowStopsItsThreadAndHearsNothingMore) {
    service.reports(false);
    service.holdPauses(true);
    model->activateMaximumSupervision();
    ASSERT_TRUE(waitingWith(false));
    model.reset();  // returns once the flow's thread has ended
    ui.runAll();    // phases it posted on its way out touch nothing
    SUCCEED();
}

TEST_F(MaximumSupervisionModel, AModelThatEndsDuringActivationDoesNotWaitForIt) {
    model->activateMaximumSupervision();
    ASSERT_TRUE(pumpUntil([&] { return background.held() == 1; }, false));
    model.reset();
    ui.runAll();
    SUCCEED();
}

TEST_F(MaximumSupervisionModel, RestartingTheServiceSaysHowItWentAndLeavesTheReportAlone) {
    struct Case {
        int status;
        const char* output;
        const char* message;
    };
    const Case cases[] = {
        {0, "", "Norvale service restarted."},
        {5, "unit not found\n", "Could not restart the Norvale service: unit not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        world.helperPrograms.helperAnswers("install-daemon", c.output, c.status);
        const int reads = world.machine.healthReads;
        model->restartServiceForFullDiskAccess();
        EXPECT_TRUE(model->isRestartingServiceForAccess());
        background.finish();
        EXPECT_FALSE(model->isRestartingServiceForAccess());
        EXPECT_EQ(model->statusMessage(), c.message);
        EXPECT_EQ(world.machine.healthReads, reads);
    }
    EXPECT_EQ(world.helperPrograms.calls("helper"), (std::vector<Words>{{"install-daemon"}, {"install-daemon"}}));
}

// The service's program is revealed by the desktop reveal over real programs, and the file manager
// is slow to answer: a stop that reaches the bus call kills it before it answers.
class MaximumSupervisionModelWithSlowFileManager : public MaximumSupervisionModel {
protected:
    testing::SlowFileManager fileManager{world.folder};

    void SetUp() override {
        world.reveal = std::make_shared<DesktopFileManagerReveal>(std::make_shared<platform::SpawningProgramRunner>(),
                                                                  fileManager.programs());
        MaximumSupervisionModel::SetUp();
    }

    // Starts the flow and waits until the file manager is being asked.
    bool revealUnderWay() {
        service.reports(false);
        service.holdPauses(true);
        model->activateMaximumSupervision();
        return pumpUntil([&] { return fileManager.busCallStarted(); });
    }
    void expectRevealKilled() const {
        EXPECT_FALSE(fileManager.busCallAnswered()) << "killed, not left to answer";
        EXPECT_TRUE(fileManager.busCallGone());
        EXPECT_FALSE(fileManager.folderOpened()) << "a stopped reveal shows nothing more";
    }
};

TEST_F(MaximumSupervisionModelWithSlowFileManager, FinishWithoutItEndsTheRevealAtOnce) {
    ASSERT_TRUE(revealUnderWay());
    model->skipFullDiskAccessStep();
    ASSERT_TRUE(finishedWith(OnWithoutSafariRepair{Skipped{false}}));
    expectRevealKilled();
    EXPECT_TRUE(sentBeacon("a-fda-skip-r0"));
}

TEST_F(MaximumSupervisionModelWithSlowFileManager, AModelThatEndsDuringTheRevealEndsIt) {
    ASSERT_TRUE(revealUnderWay());
    model.reset();  // returns once the flow's thread has ended
    expectRevealKilled();
    ui.runAll();
}

}  // namespace maximum_supervision_model_cases
}  // namespace norvale::app
