#include "dashboard/repair_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace repair_view_cases {

using testing::drainEvents;

contracts::VantorHealthFinding finding(std::string id, std::optional<std::string> action) {
    return {.id = id, .severity = "warning", .title = "Title of " + id, .detail = "Detail of " + id, .repairAction = std::move(action)};
}

// One page over a model of its own, with the dashboard open (setup finished).
struct RepairPage {
    QApplication& application = testing::qtApplication();
    testing::ScreensWorld screens;
    std::unique_ptr<RepairView> page;

    explicit RepairPage(std::vector<contracts::VantorHealthFinding> findings) {
        AppModel& model = screens.model();
        model.setSetupOpen(false);
        auto report = model.healthReport();
        report.findings = std::move(findings);
        model.healthReport = report;
        page = std::make_unique<RepairView>(model);
        page->resize(760, 640);
        page->show();
        drainEvents();
        screens.world.takeBeacons();
    }
    AppModel& model() { return screens.model(); }
    void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }
    std::vector<std::string> helperVerbs() const {
        std::vector<std::string> verbs;
        for (const auto& call : screens.world.helperPrograms.calls("helper")) verbs.push_back(call.empty() ? "" : call[0]);
        return verbs;
    }
    std::vector<std::string> beaconCodes() {
        std::vector<std::string> codes;
        for (const auto& sent : screens.world.takeBeacons()) codes.insert(codes.end(), sent.begin(), sent.end());
        return codes;
    }
};

TEST(RepairViewTest, RunActionPicksTheHelperVerbAndShowsTheStatusWhileHeldAndAfter) {
    struct Case {
        const char* action;
        const char* verb;
        const char* whileHeld;  // empty: no status box yet
        const char* after;
    };
    const Case cases[] = {
        {"install-daemon", "install-daemon", "", "Daemon installed."},
        {"install-em-agent", "install-em-agent", "", "EM agent installed for current user."},
        {"repair-socket", "repair-all", "Running privileged repair\u2026", "Repair completed."},
        {"repair-all", "repair-all", "Running privileged repair\u2026", "Repair completed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        RepairPage repair({finding("the-finding", c.action)});
        ASSERT_EQ(repair.page->runActionButtons().size(), 1u);
        repair.click(repair.page->runActionButtons()[0]);
        EXPECT_EQ(repair.beaconCodes(), std::vector<std::string>{"a-o-fix"}) << "reported as fix, before the run";
        ASSERT_EQ(repair.screens.background.held(), 1u);
        EXPECT_TRUE(repair.helperVerbs().empty());
        EXPECT_EQ(repair.page->statusBox()->isVisible(), std::string_view(c.whileHeld) != "");
        EXPECT_EQ(repair.page->statusText()->text(), QString::fromUtf8(c.whileHeld));

        repair.screens.background.finishAll();
        drainEvents();
        EXPECT_EQ(repair.helperVerbs(), std::vector<std::string>{c.verb});
        EXPECT_TRUE(repair.page->statusBox()->isVisible());
        EXPECT_EQ(repair.page->statusText()->text(), QString::fromUtf8(c.after));
        EXPECT_NE(repair.page->noActionsText(), nullptr) << "the fixed finding left the list with the refresh";
    }
}

TEST(RepairViewTest, TheOutcomeCodeFollowsTheRepair) {
    struct Case {
        const char* name;
        bool findingStays;
        int helperStatus;
        const char* code;
        const char* status;
    };
    const Case cases[] = {
        {"fixed", false, 0, "a-hr-fix-ok", "Daemon installed."},
        {"still found", true, 0, "a-hr-fix-fail", "Daemon installed."},
        {"helper failed", false, 3, "a-hr-fix-err", "the daemon would not start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairPage repair({finding("daemon-not-loaded", "install-daemon")});
        if (c.findingStays) repair.screens.world.machine.findings = {"daemon-not-loaded"};
        repair.screens.world.helperPrograms.helperWrites("the daemon would not start", c.helperStatus);
        repair.click(repair.page->runActionButtons()[0]);
        repair.screens.background.finishAll();
        drainEvents();
        EXPECT_EQ(repair.beaconCodes(), (std::vector<std::string>{"a-o-fix", c.code}));
        EXPECT_EQ(repair.page->statusText()->text(), QString::fromUtf8(c.status));
        if (c.helperStatus != 0) {
            EXPECT_EQ(repair.page->actionTitles(), QStringList{"Title of daemon-not-loaded"}) << "a failed repair keeps the list";
        }
    }
}

TEST(RepairViewTest, OnlyFindingsWithAnActionAreListedWithDividersBetweenThem) {
    RepairPage repair({finding("a", "install-daemon"), finding("extra-admin-users", std::nullopt), finding("b", "repair-all"),
                       finding("c", "repair-socket")});
    EXPECT_EQ(repair.page->actionTitles(), QStringList({"Title of a", "Title of b", "Title of c"}));
    EXPECT_EQ(repair.page->runActionButtons().size(), 3u);
    EXPECT_EQ(repair.page->dividerCount(), 2);
    EXPECT_EQ(repair.page->noActionsText(), nullptr);
    EXPECT_FALSE(repair.page->statusBox()->isVisible()) << "no status yet: the list comes right under the title";

    RepairPage none({finding("extra-admin-users", std::nullopt)});
    ASSERT_NE(none.page->noActionsText(), nullptr);
    EXPECT_EQ(none.page->noActionsText()->text(), "No recommended repairs at this time.");
    EXPECT_TRUE(none.page->runActionButtons().empty());
}

TEST(RepairViewTest, ManualOperationsReportTheirButtonThenRunTheirVerb) {
    struct Case {
        QPushButton* (RepairView::*button)() const;
        const char* code;
        const char* verb;
    };
    const Case cases[] = {
        {&RepairView::installDaemonButton, "a-o-daemon", "install-daemon"},
        {&RepairView::installAgentButton, "a-o-agent", "install-em-agent"},
        {&RepairView::repairAllButton, "a-o-repair", "repair-all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        RepairPage repair({});
        repair.click((repair.page.get()->*c.button)());
        EXPECT_EQ(repair.beaconCodes(), std::vector<std::string>{c.code});
        repair.click((repair.page.get()->*c.button)());
        EXPECT_EQ(repair.screens.background.held(), 2u) << "a second press runs again: nothing is disabled";
        repair.screens.background.finishAll();
        EXPECT_EQ(repair.helperVerbs(), (std::vector<std::string>{c.verb, c.verb}));
    }
}

}  // namespace repair_view_cases
}  // namespace norvale::app
