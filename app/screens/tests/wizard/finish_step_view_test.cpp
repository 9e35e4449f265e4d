#include "wizard/finish_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include "design/badges.hpp"
#include "design/buttons.hpp"
#include "design/info_bar.hpp"
#include "design/text.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"
#include "wizard/full_disk_access.hpp"

namespace norvale::app {
namespace finish_step_cases {

using testing::drainEvents;

struct PillCase {
    std::optional<bool> access;
    QString text;
    PaletteRole foreground;
    PaletteRole background;
};

const PillCase pillCases[] = {
    {true, "Full Disk Access is on", &VantorPalette::ok, &VantorPalette::okBg},
    {false, "Full Disk Access is not on yet", &VantorPalette::warn, &VantorPalette::warnBg},
    {std::nullopt, "Service has not reported yet", &VantorPalette::muted, &VantorPalette::hair},
};

class FinishStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    AppModel& model() { return screens.model(); }

    FinishStepView& showStep() {
        step = std::make_unique<FinishStepView>(ScreenContext{model(), screens.workspace}, [this] { ++finishes; });
        step->resize(680, 600);
        step->show();
        drainEvents();
        return *step;
    }

    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    std::unique_ptr<FinishStepView> step;
    int finishes = 0;
};

TEST_F(FinishStepTest, ThePillFollowsTheModelsReport) {
    showStep();
    for (const PillCase& c : pillCases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto look = FinishStepView::accessPill(c.access);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.foreground, c.foreground);
        EXPECT_EQ(look.background, c.background);

        // Set by another part of the app while the step is on screen.
        model().lumiskFullDiskAccess = c.access;
        drainEvents();
        EXPECT_EQ(step->accessPill()->text(), c.text);
        EXPECT_TRUE(step->accessPill()->isVisible());
        for (VantorButton* button : {step->openAccessButton(), step->showServiceButton(), step->checkAgainButton()}) {
            EXPECT_TRUE(button->isEnabled()) << button->label().toStdString();
        }
    }
}

TEST_F(FinishStepTest, CheckAgainStoresAFreshReadingOfTheServicesReport) {
    showStep();
    EXPECT_EQ(step->accessPill()->text(), "Service has not reported yet");
    // The reading that goes in last is the one shown, whatever was there before.
    for (const PillCase& c : {pillCases[2], pillCases[1], pillCases[0], pillCases[2]}) {
        SCOPED_TRACE(c.text.toStdString());
        screens.world.machine.fullDiskAccess = c.access;
        click(step->checkAgainButton());
        EXPECT_EQ(model().lumiskFullDiskAccess(), c.access);
        EXPECT_EQ(step->accessPill()->text(), c.text);
    }
    EXPECT_EQ(finishes, 0) << "the step never finishes setup by itself";
}

TEST_F(FinishStepTest, TheAccessButtonsOpenTheSettingsAndShowTheService) {
    showStep();
    click(step->openAccessButton());
    EXPECT_EQ(screens.workspace.openedUrls, std::vector<std::string>{std::string(fullDiskAccessSettingsLink)});
    EXPECT_EQ(screens.workspace.settingsApplicationOpens, 0);
    click(step->showServiceButton());
    EXPECT_EQ(screens.workspace.revealedFiles,
              std::vector<std::filesystem::path>{std::filesystem::path(contracts::VantorPaths::serviceBinary)});
}

TEST_F(FinishStepTest, PairedAndUnpairedMacsSeeTheSameStep) {
    const auto texts = [this] {
        QStringList shown;
        for (const DesignLabel* label : step->findChildren<DesignLabel*>()) {
            if (label->isVisible()) shown << label->sourceText();
        }
        return shown;
    };
    showStep();
    const QStringList unpaired = texts();
    EXPECT_TRUE(unpaired.contains("Setup Complete"));
    EXPECT_TRUE(unpaired.contains(
        "All essential steps have been configured. Click Finish Setup below to open the dashboard."));
    EXPECT_TRUE(unpaired.contains(
        "If Lumisk gets switched off in Safari, Norvale closes Safari, tells your child why, and turns it back on when "
        "Full Disk Access is enabled. Open Full Disk Access, click +, and drag in the norvale-vantor-mr file "
        "highlighted by \u201cShow Norvale Service\u201d."));

    screens.pair();
    showStep();
    EXPECT_EQ(texts(), unpaired);
    EXPECT_TRUE(step->completeBar()->isVisible());
}

}  // namespace finish_step_cases
}  // namespace norvale::app
