#include "wizard/browser_lumisk_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include "design/buttons.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"
#include "model/browser_lumisk_profile.hpp"
#include "norvale/contracts/lumisk_browser_policy.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace browser_lumisk_step_cases {

using testing::drainEvents;
using Codes = std::vector<testing::ModelWorld::Codes>;

class BrowserLumiskStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;
    AppActivation activation;
    int checks = 0;

    AppModel& model() { return screens.model(); }

    // The step over the fixture's machine, counting its checks.
    BrowserLumiskStepView& showStep() {
        return showStep([this] {
            ++checks;
            return screens.world.machine.chromeLumiskInstalled;
        });
    }
    BrowserLumiskStepView& showStep(std::function<bool()> isInstalled) {
        model();  // the live model the click reports through
        screens.world.takeBeacons();
        step = std::make_unique<BrowserLumiskStepView>(BrowserLumiskStepView::Uses{
            .isInstalled = std::move(isInstalled), .workspace = screens.workspace, .activation = activation});
        step->resize(680, 600);
        step->show();
        drainEvents();
        return *step;
    }

    QString status() const { return step->statusText()->sourceText(); }

    std::unique_ptr<BrowserLumiskStepView> step;
};

TEST_F(BrowserLumiskStepTest, InstalledAtTheFirstCheckShowsAtOnce) {
    screens.world.machine.chromeLumiskInstalled = true;
    showStep();
    EXPECT_TRUE(step->installed());
    EXPECT_EQ(status(), "Installed");
    EXPECT_EQ(step->statusSymbol()->name(), "checkmark.circle.fill");
    EXPECT_EQ(checks, 1);
}

TEST_F(BrowserLumiskStepTest, AddLumiskReportsOpensThePolicyFileAndChecksAgain) {
    showStep();
    EXPECT_EQ(status(), "Not added yet");
    EXPECT_EQ(step->statusSymbol()->name(), "circle");

    screens.world.machine.chromeLumiskInstalled = true;  // approved meanwhile
    QTest::mouseClick(step->addButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(screens.world.takeBeacons(), (Codes{{"a-lkb-open"}}));
    EXPECT_EQ(screens.workspace.openedUrls,
              std::vector<std::string>{BrowserLumiskProfile::fileUrl(BrowserLumiskProfile::installedPath())});
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(status(), "Installed");

    // Already installed, a click still opens the file again.
    QTest::mouseClick(step->addButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(screens.workspace.openedUrls.size(), 2u);
}

TEST_F(BrowserLumiskStepTest, TheAppBecomingActiveChecksAgainAndNothingElseDoes) {
    showStep();
    screens.world.machine.chromeLumiskInstalled = true;
    drainEvents();
    EXPECT_EQ(status(), "Not added yet") << "no check on its own";
    emit activation.becameActive();
    drainEvents();
    EXPECT_EQ(status(), "Installed");
    screens.world.machine.chromeLumiskInstalled = false;
    emit activation.becameActive();
    drainEvents();
    EXPECT_EQ(status(), "Not added yet");
    EXPECT_EQ(checks, 3);
}

TEST_F(BrowserLumiskStepTest, BraveAloneReadsAsNotAdded) {
    const auto chrome = screens.world.folder / "chrome-managed";
    const auto brave = screens.world.folder / "brave-managed";
    const std::string pinned(contracts::LumiskBrowserPolicy::pinnedForcelistEntry);
    screens.world.folder.write("brave-managed/norvale.json", R"({"ExtensionInstallForcelist": [")" + pinned + R"("]})");
    screens.world.folder.write("chrome-managed/other.json", R"({"HomepageLocation": "https://example.org"})");
    ASSERT_TRUE(BrowserLumiskProfile::isInstalled(brave));
    showStep([chrome] { return BrowserLumiskProfile::isInstalled(chrome); });
    EXPECT_EQ(status(), "Not added yet");
}

TEST_F(BrowserLumiskStepTest, TheWizardsStepReadsTheModelsChromeReader) {
    screens.world.machine.chromeLumiskInstalled = true;
    std::unique_ptr<BrowserLumiskStepView> made(BrowserLumiskStepView::make(ScreenContext{model(), screens.workspace}));
    EXPECT_TRUE(made->installed());
}

}  // namespace browser_lumisk_step_cases
}  // namespace norvale::app
