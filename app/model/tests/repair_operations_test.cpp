#include <gtest/gtest.h>

#include "model/testing/held_background_runner.hpp"
#include "model/testing/manual_ui_executor.hpp"
#include "model_world.hpp"

namespace norvale::app {
namespace repair_operations_cases {

using testing::ModelWorld;
using Words = std::vector<std::string>;

class RepairOperations : public ::testing::Test {
protected:
    ModelWorld world;
    testing::ManualUiExecutor ui;
    testing::HeldBackgroundRunner background;

    // A model on the dashboard (setup finished), so that repairs end with their result beacon.
    std::unique_ptr<AppModel> dashboard() {
        world.machine.safeguards = testing::pairedAs("dev-1");
        world.machine.safeguards.watchedAccountUids = {"1001"};
        auto model = world.makeModel(ui, background);
        EXPECT_FALSE(model->setupOpen());
        return model;
    }
};

struct RepairCase {
    const char* verb;
    void (AppModel::*operation)();
    SetupBeacon::HomeButton button;
    const char* shownAtOnce;  // statusMessage before the run ends
    const char* successText;
    const char* endBeacon;
};

TEST_F(RepairOperations, EachRunsItsVerbAloneThenTellsRefreshesAndEndsTheDashboardRepair) {
    const RepairCase cases[] = {
        {"repair-all", &AppModel::runSetupRepair, SetupBeacon::HomeButton::repair, "Running privileged repair\u2026",
         "Repair completed.", "a-hr-repair-ok"},
        {"install-daemon", &AppModel::installDaemon, SetupBeacon::HomeButton::daemon, "earlier text",
         "Daemon installed.", "a-hr-daemon-ok"},
        {"install-em-agent", &AppModel::installEmAgent, SetupBeacon::HomeButton::agent, "earlier text",
         "EM agent installed for current user.", "a-hr-agent-ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        world.machine = {};
        auto model = dashboard();
        world.helperPrograms.helperWrites("fixed\n");
        world.machine.findings = {"daemon_not_running"};
        model->refreshHealth();
        model->homeButton(c.button);
        model->statusMessage.set("earlier text");
        const int readsBefore = world.machine.healthReads;
        world.takeBeacons();

        (model.get()->*c.operation)();
        EXPECT_EQ(model->statusMessage(), c.shownAtOnce);
        ASSERT_EQ(background.held(), 1u) << "the operation returns before the helper has run";

        world.machine.findings.clear();  // what the repair fixed
        background.finish();
        EXPECT_EQ(model->statusMessage(), c.successText);
        EXPECT_EQ(world.machine.healthReads, readsBefore + 1);
        EXPECT_TRUE(model->healthReport().findings.empty()) << "the report was read again after the run";
        EXPECT_EQ(world.takeBeacons(), std::vector<ModelWorld::Codes>{{c.endBeacon}});
    }
    EXPECT_EQ(world.helperPrograms.calls("helper"),
              (std::vector<Words>{{"repair-all"}, {"install-daemon"}, {"install-em-agent"}}));
}

TEST_F(RepairOperations, AFailedRunShowsWhyKeepsTheReportAndEndsTheRepairAsAnError) {
    struct Case {
        const char* name;
        std::function<void(const testing::FakeHelperPrograms&)> arrange;
        const char* shown;
    };
    const Case cases[] = {
        {"helper fails",
         [](const testing::FakeHelperPrograms& fakes) { fakes.helperWrites("daemon package missing\n", 3); },
         "daemon package missing\n"},
        {"authorization dismissed",
         [](const testing::FakeHelperPrograms& fakes) {
             fakes.probeAnswers(1);
             fakes.pkexecAnswers(126);
         },
         "Administrator authorization was cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.machine = {};
        auto model = dashboard();
        world.machine.findings = {"daemon_missing"};
        model->refreshHealth();
        const auto reportBefore = model->healthReport();
        const int readsBefore = world.machine.healthReads;
        model->homeButton(SetupBeacon::HomeButton::daemon);
        world.takeBeacons();
        c.arrange(world.helperPrograms);

        world.machine.findings.clear();
        model->installDaemon();
        background.finish();
        EXPECT_EQ(model->statusMessage(), c.shown);
        EXPECT_EQ(world.machine.healthReads, readsBefore) << "no refresh after a failure";
        EXPECT_EQ(model->healthReport(), reportBefore);
        EXPECT_EQ(world.takeBeacons(), std::vector<ModelWorld::Codes>{{"a-hr-daemon-err"}});
    }
}

TEST_F(RepairOperations, TwoRepairsAtOnceBothFinishAndTheLastToEndHasTheLastWord) {
    auto model = dashboard();
    world.helperPrograms.helperWrites("ok\n");
    model->runSetupRepair();
    model->installEmAgent();
    ASSERT_EQ(background.held(), 2u);
    background.finish(1);
    EXPECT_EQ(model->statusMessage(), "EM agent installed for current user.");
    background.finish(0);
    EXPECT_EQ(model->statusMessage(), "Repair completed.");
    EXPECT_EQ(world.helperPrograms.calls("helper"), (std::vector<Words>{{"install-em-agent"}, {"repair-all"}}));
}

}  // namespace repair_operations_cases
}  // namespace norvale::app
