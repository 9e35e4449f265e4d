#include "dashboard/settings_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <functional>

#include "dashboard/repair_view.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"
#include "wizard/pairing_waiting_view.hpp"

namespace norvale::app {
namespace settings_view_cases {

using testing::drainEvents;
using Block = SettingsView::PairingBlock;

class SettingsViewTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;
    int windowsHidden = 0;

    SettingsViewTest() { screens.world.hideWindows = [this] { ++windowsHidden; }; }

    AppModel& model() { return screens.model(); }

    SettingsView& showPage() {
        page = std::make_unique<SettingsView>(ScreenContext{model(), screens.workspace});
        page->resize(760, 900);
        page->show();
        drainEvents();
        return *page;
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }
    std::vector<std::vector<std::string>> helperRuns() const { return screens.world.helperPrograms.calls("helper"); }
    // Opens the removal confirmation and confirms it.
    void confirmRemoval() {
        click(page->removeButton());
        ASSERT_NE(page->removeConfirmation(), nullptr);
        click(page->confirmRemovalButton());
    }

    std::unique_ptr<SettingsView> page;
};

TEST_F(SettingsViewTest, SwitchingRemoteSyncOffShowsTheCodeEntryBeforeAnySave) {
    screens.pair();
    showPage();
    EXPECT_EQ(page->pairingBlock(), Block::paired);
    ASSERT_NE(page->deviceIdText(), nullptr);
    EXPECT_EQ(page->deviceIdText()->text(), "ID: dev-1");

    page->toggle("Enable remote sync")->click();
    drainEvents();
    EXPECT_FALSE(model().safeguards().remoteEnabled);
    EXPECT_EQ(page->pairingBlock(), Block::codeEntry);
    EXPECT_NE(page->codeField(), nullptr);
    EXPECT_TRUE(helperRuns().empty()) << "nothing is saved";

    page->toggle("Enable remote sync")->click();
    drainEvents();
    EXPECT_EQ(page->pairingBlock(), Block::paired);
}

TEST_F(SettingsViewTest, SaveInstallsTheSwitchesAsSetAndTheRepairPageTellsTheOutcome) {
    showPage();
    page->toggle("Tamper proofing")->click();
    page->toggle("Block unknown paths")->click();
    page->apiBaseUrlField()->clear();
    QTest::keyClicks(page->apiBaseUrlField(), "https://family.example");
    drainEvents();
    EXPECT_EQ(model().safeguards().remoteApiBaseUrl, "https://family.example");
    EXPECT_TRUE(helperRuns().empty()) << "the switches edit memory only";

    click(page->saveButton());
    ASSERT_EQ(screens.background.held(), 1u);
    screens.background.finishAll();
    drainEvents();
    const auto runs = helperRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], "install-safeguards");
    const auto handed = screens.world.helperPrograms.handedFile(1, 2);
    ASSERT_TRUE(handed.has_value());
    const auto installed = contracts::VantorSafeguardStore::decode(handed->contents);
    ASSERT_TRUE(installed.has_value());
    EXPECT_FALSE(installed->tamperProofingEnabled);
    EXPECT_FALSE(installed->childUnknownPathExecutableBlockEnabled);
    EXPECT_TRUE(installed->childAdminPreventionEnabled);
    EXPECT_TRUE(installed->childHighRiskExecutableBlockEnabled);
    EXPECT_EQ(installed->remoteApiBaseUrl, "https://family.example");

    RepairView repair(model());
    repair.show();
    drainEvents();
    EXPECT_TRUE(repair.statusBox()->isVisible());
    EXPECT_EQ(repair.statusText()->text(), "Safeguard settings saved.");
}

TEST_F(SettingsViewTest, PairDeviceNeedsACodeAndShowsPairingWhileTheRunIsHeld) {
    showPage();
    ASSERT_EQ(page->pairingBlock(), Block::codeEntry);
    for (const char* blank : {"", "   ", " \t"}) {
        model().pairingCode = blank;
        EXPECT_FALSE(page->pairButton()->isEnabled()) << '"' << blank << '"';
    }
    page->codeField()->clear();
    QTest::keyClicks(page->codeField(), "123-456");
    EXPECT_EQ(model().pairingCode(), "123-456");
    EXPECT_TRUE(page->pairButton()->isEnabled());
    EXPECT_FALSE(page->pairingLabel()->isVisible());
    EXPECT_EQ(page->pairButton()->text(), "Pair Device");

    click(page->pairButton());
    ASSERT_EQ(screens.background.held(), 1u);
    EXPECT_FALSE(page->pairButton()->isEnabled());
    EXPECT_TRUE(page->pairingLabel()->isVisible());
    EXPECT_EQ(page->pairingLabel()->text(), "Pairing\u2026");
    EXPECT_TRUE(page->enrollmentRow()->isVisible());
    EXPECT_EQ(page->enrollmentText()->text(), "Approve this Mac in the Norvale app on your phone.");

    screens.world.helperPairs();
    screens.background.finishAll();
    drainEvents();
    EXPECT_EQ(helperRuns().at(0).at(1), "123456");
    EXPECT_EQ(page->pairingBlock(), Block::paired);
}

TEST_F(SettingsViewTest, UnpairShowsTheCodeEntryAtOnce) {
    screens.pair();
    showPage();
    click(page->unpairButton());
    EXPECT_EQ(page->pairingBlock(), Block::codeEntry) << "before the install ends";
    ASSERT_EQ(screens.background.held(), 1u);
    screens.background.finishAll();
    drainEvents();
    EXPECT_EQ(page->enrollmentText()->text(), "Device unpaired.");
    EXPECT_EQ(helperRuns().at(0).at(0), "install-safeguards");
}

TEST_F(SettingsViewTest, EachButtonReportsItselfBeforeItsOperationStarts) {
    struct Case {
        const char* code;
        std::function<QAbstractButton*(SettingsView&)> press;  // null: the confirmation's action
    };
    screens.pair();
    model().setSetupOpen(false);
    model().pairingCode = "123456";
    showPage();
    const Case cases[] = {
        {"a-o-save", [](SettingsView& view) { return view.saveButton(); }},
        {"a-o-uninstall", nullptr},
        {"a-o-unpair", [](SettingsView& view) { return view.unpairButton(); }},
        {"a-o-pair", [](SettingsView& view) { return view.pairButton(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        screens.world.takeBeacons();
        const std::size_t heldBefore = screens.background.held();
        if (c.press) {
            click(c.press(*page));
        } else {
            confirmRemoval();
        }
        const auto sent = screens.world.takeBeacons();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), std::vector<std::string>{c.code});
        EXPECT_EQ(screens.background.held(), heldBefore + 1) << "then the operation starts its run";
    }
    EXPECT_TRUE(helperRuns().empty()) << "every run is still held";
}

TEST_F(SettingsViewTest, AWaitingPairingShowsTheWaitingView) {
    showPage();
    model().pairingWait = PairingWaitScreen{"", false, false};
    drainEvents();
    EXPECT_EQ(page->pairingBlock(), Block::waiting);
    EXPECT_NE(page->waitingView(), nullptr);
    EXPECT_EQ(page->codeField(), nullptr);
}

TEST_F(SettingsViewTest, ClosingTheConfirmationWithoutItsActionChangesNothing) {
    showPage();
    click(page->removeButton());
    ASSERT_NE(page->removeConfirmation(), nullptr);
    EXPECT_TRUE(page->showRemoveConfirmation());
    EXPECT_EQ(page->removeConfirmation()->windowModality(), Qt::WindowModal);
    page->removeConfirmation()->reject();
    drainEvents();
    EXPECT_FALSE(page->showRemoveConfirmation());
    EXPECT_EQ(page->removeConfirmation(), nullptr);
    EXPECT_EQ(screens.background.held(), 0u);
    EXPECT_TRUE(page->removeButton()->isEnabled());
    EXPECT_FALSE(model().isRemoving());
}

TEST_F(SettingsViewTest, ConfirmedRemovalDisablesTheButtonAndEndsAsTheHelperSays) {
    struct Case {
        const char* name;
        const char* output;
        int pkexecStatus;  // 0: a cached ticket runs the helper silently
        const char* message;  // empty: removed
    };
    const Case cases[] = {
        {"no verdict", "removing files\nsomething went wrong\n", 0,
         "Norvale Vantor could not be removed: removing files\nsomething went wrong\n"},
        {"prompt cancelled", "", 126, "Removing Norvale Vantor needs an administrator password."},
        {"removed", "VERDICT vantor_uninstall=removed\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& world = screens.world;
        world.helperPrograms.helperWrites(c.output);
        world.helperPrograms.probeAnswers(c.pkexecStatus != 0 ? 1 : 0);
        if (c.pkexecStatus != 0) world.helperPrograms.pkexecAnswers(c.pkexecStatus);
        showPage();
        confirmRemoval();
        EXPECT_FALSE(page->showRemoveConfirmation());
        ASSERT_EQ(screens.background.held(), 1u);
        EXPECT_FALSE(page->removeButton()->isEnabled());
        EXPECT_TRUE(page->removalProgress()->isVisible());

        screens.background.finishAll();
        drainEvents();
        if (std::string_view(c.message).empty()) {
            EXPECT_EQ(windowsHidden, 1);
            EXPECT_EQ(world.terminations, 1);
        } else {
            EXPECT_EQ(page->removalText()->text(), QString::fromUtf8(c.message));
            EXPECT_TRUE(page->removalText()->isVisible());
            EXPECT_TRUE(page->removeButton()->isEnabled());
            EXPECT_FALSE(page->removalProgress()->isVisible());
            EXPECT_EQ(world.terminations, 0);
        }
    }
}

}  // namespace settings_view_cases
}  // namespace norvale::app
