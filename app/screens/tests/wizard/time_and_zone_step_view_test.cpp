#include "wizard/time_and_zone_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>

#include "design/buttons.hpp"
#include "design/info_bar.hpp"
#include "design/text.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace time_and_zone_step_cases {

using testing::drainEvents;
using namespace std::chrono_literals;

// 1 June 2026, 12:00 UTC: 14:00 in Paris, summer time.
const std::chrono::system_clock::time_point noonUtc = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1} + 12h;

class TimeAndZoneStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    // The approved zone stored on the machine, which is where the model's value starts.
    void SetUp() override { screens.world.machine.safeguards.approvedTimeZoneId = "Europe/Oslo"; }

    AppModel& model() { return screens.model(); }

    TimeAndZoneStepView& showStep(std::string zone = "Europe/Paris") {
        step = std::make_unique<TimeAndZoneStepView>(
            model(), TimeAndZoneStepView::LocalFacts{.now = [] { return noonUtc; }, .zone = std::move(zone), .locale = "en_US"});
        step->resize(680, 600);
        step->show();
        drainEvents();
        return *step;
    }

    void pick(const QString& zone) {
        const int index = step->picker()->findText(zone);
        ASSERT_GE(index, 0);
        step->picker()->setCurrentIndex(index);
        emit step->picker()->activated(index);
        drainEvents();
    }

    void pressUpdate() {
        QTest::mouseClick(step->updateButton(), Qt::LeftButton);
        drainEvents();
    }

    std::string savedZone() const {
        const contracts::VantorSafeguardStore store(screens.world.safeguardLocations);
        return store.load(screens.world.safeguardLocations.systemFile).approvedTimeZoneId;
    }

    std::unique_ptr<TimeAndZoneStepView> step;
};

TEST_F(TimeAndZoneStepTest, TheFactsRowShowsTheLocalTimeTheZoneAndTheApprovedZone) {
    showStep();
    EXPECT_EQ(step->localTime()->sourceText(), QString::fromUtf8("Jun 1, 2026, 2:00:00\u202fPM"));
    EXPECT_EQ(step->zoneLine()->sourceText(), "Europe/Paris (Central European Standard Time)");
    EXPECT_EQ(step->approvedZone()->sourceText(), "Europe/Oslo");
    EXPECT_EQ(step->picker()->count(), 13);
    EXPECT_EQ(step->successBar(), nullptr);

    // A zone the system has no name for keeps the parentheses, empty.
    EXPECT_EQ(TimeAndZoneStepView::zoneLineText("Mars/Olympus_Mons", "en_US"), "Mars/Olympus_Mons ()");
}

TEST_F(TimeAndZoneStepTest, AZoneOutsideTheListIsSavedUnchanged) {
    showStep();
    EXPECT_EQ(step->selectedTimezone(), "Europe/Oslo") << "the picker opens on the model's zone";
    EXPECT_EQ(step->picker()->currentIndex(), -1) << "which is none of its items";
    pressUpdate();
    EXPECT_EQ(savedZone(), "Europe/Oslo");
    ASSERT_NE(step->successBar(), nullptr);
    EXPECT_TRUE(step->successBar()->isVisible());
}

TEST_F(TimeAndZoneStepTest, PickingUtcChangesTheApprovedZoneOnlyWithTheButton) {
    showStep();
    pick("UTC");
    EXPECT_EQ(step->selectedTimezone(), "UTC");
    EXPECT_EQ(step->approvedZone()->sourceText(), "Europe/Oslo") << "nothing saved before the button";
    EXPECT_EQ(step->successBar(), nullptr);

    pressUpdate();
    EXPECT_EQ(step->approvedZone()->sourceText(), "UTC");
    EXPECT_EQ(model().selectedTimeZoneId(), "UTC");
    EXPECT_EQ(savedZone(), "UTC");
    ASSERT_NE(step->successBar(), nullptr);
    EXPECT_EQ(step->successBar()->title()->sourceText(), "Timezone updated");
    EXPECT_EQ(step->successBar()->message()->sourceText(), "Vantor will enforce this timezone for family schedules.");
    EXPECT_EQ(step->saveErrorBar(), nullptr);
    EXPECT_EQ(step->zoneLine()->sourceText(), "Europe/Paris (Central European Standard Time)")
        << "the computer's own zone is not changed by the step";
}

TEST_F(TimeAndZoneStepTest, WhenNeitherFileCanBeWrittenTheErrorBarShowsInsteadOfSuccess) {
    const auto blocker = screens.world.folder.write("blocker", "");
    screens.world.safeguardLocations = {.systemFile = (blocker / "system.json").string(), .userFile = blocker / "user.json"};
    showStep();
    pick("Asia/Tokyo");
    pressUpdate();
    EXPECT_EQ(step->successBar(), nullptr);
    ASSERT_NE(step->saveErrorBar(), nullptr);
    EXPECT_EQ(step->saveErrorBar()->severity(), InfoBarSeverity::error);
    EXPECT_TRUE(step->saveErrorBar()->title()->sourceText().startsWith("Could not save the safeguard settings: "));
    EXPECT_EQ(step->approvedZone()->sourceText(), "Asia/Tokyo") << "the choice stays in memory";

    std::filesystem::remove(blocker);
    std::filesystem::create_directory(blocker);
    pressUpdate();
    EXPECT_NE(step->successBar(), nullptr);
    EXPECT_EQ(step->saveErrorBar(), nullptr);
}

}  // namespace time_and_zone_step_cases
}  // namespace norvale::app
