#include "wizard/web_monitoring_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <map>
#include <optional>

#include "design/info_bar.hpp"
#include "design/text.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace web_monitoring_step_cases {

using testing::drainEvents;
using Levels = std::map<std::string, std::string>;

class WebMonitoringStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    // alice runs the app (marked too, which must not list her); bob and carol are marked children,
    // dave is not.
    void SetUp() override {
        screens.world.machine.accounts = {{"alice", 1000, true, true, "alice"},
                                          {"bob", 1001, false, true, "bob"},
                                          {"carol", 1002, false, true, "carol"},
                                          {"dave", 1003, false, false, "dave"}};
    }

    AppModel& model() { return screens.model(); }

    WebMonitoringStepView& showStep() {
        step = std::make_unique<WebMonitoringStepView>(ScreenContext{model(), screens.workspace});
        step->resize(680, 600);
        step->show();
        drainEvents();
        return *step;
    }

    std::optional<Levels> savedLevels() const {
        const contracts::VantorSafeguardStore store(screens.world.safeguardLocations);
        return store.load(screens.world.safeguardLocations.systemFile).childWebMonitoring;
    }

    std::unique_ptr<WebMonitoringStepView> step;
};

TEST_F(WebMonitoringStepTest, EachChildShowsTheLevelTheConfigurationAnswers) {
    struct Case {
        const char* name;
        std::optional<Levels> picked;
        std::optional<Levels> fromService;
        const char* shown;
    };
    const Case cases[] = {
        {"no pick", std::nullopt, std::nullopt, "sites"},
        {"service off", std::nullopt, Levels{{"1001", "off"}}, "off"},
        {"service off for another child", std::nullopt, Levels{{"1002", "off"}}, "sites"},
        {"pick over service", Levels{{"1001", "sites"}}, Levels{{"1001", "off"}}, "sites"},
        {"picked off", Levels{{"1001", "off"}}, std::nullopt, "off"},
        {"unknown stored word", Levels{{"1001", "everything"}}, std::nullopt, "sites"},
    };
    showStep();
    ASSERT_EQ(step->rows().size(), 2u);
    EXPECT_EQ(step->rows()[0]->name(), "bob");
    EXPECT_EQ(step->rows()[1]->name(), "carol");
    EXPECT_EQ(step->rows()[0]->optionGroup()->accessibleName(), "Web monitoring for bob");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = model().safeguards();
        configuration.childWebMonitoring = c.picked;
        configuration.serverWebMonitoring = c.fromService;
        model().safeguards = configuration;
        drainEvents();
        EXPECT_EQ(step->row("bob")->selectedLevel(), c.shown);
    }
}

TEST_F(WebMonitoringStepTest, AChoiceIsStoredUnderTheChildsUidAndChildrenStayIndependent) {
    showStep();
    WebMonitoringRow* bob = step->row("bob");
    WebMonitoringRow* carol = step->row("carol");
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(carol, nullptr);

    QTest::mouseClick(bob->offOption(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(savedLevels(), (Levels{{"1001", "off"}}));
    EXPECT_EQ(bob->selectedLevel(), "off");
    EXPECT_FALSE(bob->sitesOption()->isChecked());
    EXPECT_EQ(carol->selectedLevel(), "sites");

    QTest::mouseClick(carol->offOption(), Qt::LeftButton);
    QTest::mouseClick(bob->sitesOption(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(savedLevels(), (Levels{{"1001", "sites"}, {"1002", "off"}}));
    EXPECT_EQ(bob->selectedLevel(), "sites");
    EXPECT_EQ(carol->selectedLevel(), "off");
}

TEST_F(WebMonitoringStepTest, WithoutChildrenOnlyTheTextAndASaveFailureShowsItsBar) {
    screens.world.machine.accounts = {{"alice", 1000, true, true, "alice"}, {"dave", 1003, false, false, "dave"}};
    showStep();
    EXPECT_TRUE(step->rows().empty());
    EXPECT_TRUE(step->emptyText()->isVisible());

    model().toggleChildAccount("dave");
    drainEvents();
    ASSERT_EQ(step->rows().size(), 1u) << "a child marked meanwhile gets its row";
    EXPECT_FALSE(step->emptyText()->isVisible());

    EXPECT_EQ(step->saveErrorBar(), nullptr);
    model().directSaveError = "Could not save the safeguard settings: disk full";
    drainEvents();
    ASSERT_NE(step->saveErrorBar(), nullptr);
    EXPECT_EQ(step->saveErrorBar()->title()->sourceText(), "Could not save the safeguard settings: disk full");
    model().directSaveError = "";
    drainEvents();
    EXPECT_EQ(step->saveErrorBar(), nullptr);
}

}  // namespace web_monitoring_step_cases
}  // namespace norvale::app
