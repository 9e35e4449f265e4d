#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>

#include "dashboard/accounts_view.hpp"
#include "dashboard/findings_view.hpp"
#include "dashboard/overview_view.hpp"
#include "dashboard/services_view.hpp"
#include "dashboard/status_row.hpp"
#include "design/symbols.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace status_pages_cases {

using testing::drainEvents;

contracts::VantorHealthFinding finding(std::string id, std::string severity, std::string title = "A title") {
    return {.id = std::move(id), .severity = std::move(severity), .title = std::move(title), .detail = "What was seen."};
}

class StatusPagesTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    AppModel& model() { return screens.model(); }

    template <class Page>
    std::unique_ptr<Page> show() {
        auto page = std::make_unique<Page>(model());
        page->resize(760, 600);
        page->show();
        drainEvents();
        return page;
    }

    static QString cell(QTableWidget* table, int row, int column) { return table->item(row, column)->text(); }
    static DashboardColor cellColor(QTableWidget* table, int row, int column) {
        return static_cast<DashboardColor>(table->item(row, column)->data(Qt::UserRole).toInt());
    }
};

TEST_F(StatusPagesTest, TheInitialReportShowsErrorsNoFindingsAndTheEmptyTexts) {
    auto overview = show<OverviewView>();
    for (StatusRow* row : overview->rows()) {
        SCOPED_TRACE(row->label()->text().toStdString());
        EXPECT_FALSE(row->isGood());
        EXPECT_EQ(row->word()->text(), "Error");
        EXPECT_EQ(row->word()->colorRole(), DashboardColor::red);
        EXPECT_EQ(row->symbol()->name(), "xmark.circle.fill");
    }
    QStringList labels;
    for (StatusRow* row : overview->rows()) labels << row->label()->text();
    EXPECT_EQ(labels, QStringList({"Daemon loaded", "Daemon binary", "Companion socket", "EM agent"}));

    auto findings = show<FindingsView>();
    EXPECT_TRUE(findings->emptyState()->isVisible());
    EXPECT_FALSE(findings->list()->isVisible());
    EXPECT_EQ(findings->emptyText()->text(), "No issues detected.");

    auto accounts = show<AccountsView>();
    EXPECT_TRUE(accounts->emptyText()->isVisible());
    EXPECT_FALSE(accounts->table()->isVisible());
    EXPECT_EQ(accounts->emptyText()->text(), "No local accounts found.");

    auto services = show<ServicesView>();
    EXPECT_TRUE(services->emptyText()->isVisible());
    EXPECT_FALSE(services->table()->isVisible());
    EXPECT_EQ(services->emptyText()->text(), "No services found.");
}

TEST_F(StatusPagesTest, RefreshReportsTheButtonBeforeTheHealthIsReadAgain) {
    model().setSetupOpen(false);
    auto overview = show<OverviewView>();
    auto findings = show<FindingsView>();
    screens.world.takeBeacons();
    const int readsBefore = screens.world.machine.healthReads;

    // What had been sent when the new report came in.
    std::vector<testing::ModelWorld::Codes> sentByThen;
    bool seen = false;
    model().healthReport.observe([&](const auto&) {
        if (!seen) sentByThen = screens.world.beacons;
        seen = true;
    });
    screens.world.machine.findings = {"daemon-not-loaded", "socket-unreachable"};
    QTest::mouseClick(overview->refreshButton(), Qt::LeftButton);
    drainEvents();

    EXPECT_EQ(screens.world.machine.healthReads, readsBefore + 1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(sentByThen, (std::vector<testing::ModelWorld::Codes>{{"a-o-refresh"}}));
    EXPECT_EQ(findings->list()->count(), 2) << "the other pages follow the new report";
    EXPECT_FALSE(findings->emptyState()->isVisible());
}

TEST_F(StatusPagesTest, OnlyTheExactWordCriticalIsTheRedOctagon) {
    struct Case {
        const char* severity;
        std::string_view symbol;
        DashboardColor color;
    };
    const Case cases[] = {
        {"critical", "xmark.octagon.fill", DashboardColor::red},
        {"Critical", "exclamationmark.triangle.fill", DashboardColor::orange},
        {"warning", "exclamationmark.triangle.fill", DashboardColor::orange},
        {"", "exclamationmark.triangle.fill", DashboardColor::orange},
    };
    auto report = model().healthReport();
    for (const Case& c : cases) report.findings.push_back(finding(std::string("f-") + c.severity, c.severity, c.severity));
    model().healthReport = report;
    auto page = show<FindingsView>();
    ASSERT_EQ(page->list()->count(), static_cast<int>(std::size(cases)));
    for (int row = 0; row < page->list()->count(); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.severity);
        const QListWidgetItem* item = page->list()->item(row);
        EXPECT_EQ(item->text(), QString::fromUtf8(c.severity)) << "rows keep the report's order";
        EXPECT_EQ(item->data(findingSymbolRole).toString().toStdString(), c.symbol);
        EXPECT_EQ(static_cast<DashboardColor>(item->data(findingColorRole).toInt()), c.color);
        EXPECT_EQ(item->data(findingDetailRole).toString(), "What was seen.");
        EXPECT_TRUE(isDrawnSymbol(c.symbol));
    }
}

TEST_F(StatusPagesTest, AccountsShowTheirUidAndRole) {
    model().accounts = std::vector<AccountSnapshot>{
        {.name = "parent", .uid = 501, .isAdmin = true, .isChild = false, .childNickname = "parent"},
        {.name = "kid", .uid = 4294967295u, .isAdmin = false, .isChild = true, .childNickname = "kid"},
    };
    auto page = show<AccountsView>();
    QTableWidget* table = page->table();
    EXPECT_TRUE(table->isVisible());
    EXPECT_FALSE(page->emptyText()->isVisible());
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(cell(table, 0, 0), "parent");
    EXPECT_EQ(cell(table, 0, 1), "501");
    EXPECT_EQ(cell(table, 0, 2), "Administrator");
    EXPECT_EQ(cellColor(table, 0, 2), DashboardColor::red);
    EXPECT_EQ(cell(table, 1, 1), "4294967295") << "unsigned, without separators";
    EXPECT_EQ(cell(table, 1, 2), "Standard");
    EXPECT_EQ(cellColor(table, 1, 2), DashboardColor::secondary);

    model().accounts = std::vector<AccountSnapshot>{};
    EXPECT_FALSE(table->isVisible());
    EXPECT_TRUE(page->emptyText()->isVisible());
}

TEST_F(StatusPagesTest, ALoadedDaemonWithoutBinaryOrProcessIsStoppedButLoaded) {
    // What the health check reports for that daemon: loaded, nothing running it.
    screens.world.machine.services = {
        {.name = "com.norvale.vantor.mr (Daemon)", .isLoaded = true, .isRunning = false, .path = "/usr/libexec/norvale-vantor-mr"},
        {.name = "agent (Agent)", .isLoaded = false, .isRunning = true, .path = "user session"},
    };
    model().refreshHealth();
    auto report = model().healthReport();
    report.daemonLoaded = true;
    report.daemonRunning = false;
    report.daemonBinaryPresent = false;
    model().healthReport = report;

    auto page = show<ServicesView>();
    QTableWidget* table = page->table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(cell(table, 0, 1), "Stopped");
    EXPECT_EQ(table->item(0, 1)->data(Qt::UserRole + 1).toInt(), static_cast<int>(DashboardColor::red));
    EXPECT_EQ(cell(table, 0, 2), "Yes");
    EXPECT_EQ(cellColor(table, 0, 2), DashboardColor::primary);
    EXPECT_EQ(cell(table, 0, 3), "/usr/libexec/norvale-vantor-mr");
    EXPECT_EQ(cell(table, 1, 1), "Running");
    EXPECT_EQ(cell(table, 1, 2), "No");
    EXPECT_EQ(cellColor(table, 1, 2), DashboardColor::orange);

    auto overview = show<OverviewView>();
    EXPECT_EQ(overview->rows()[0]->word()->text(), "OK");
    EXPECT_EQ(overview->rows()[0]->symbol()->name(), "checkmark.circle.fill");
    EXPECT_EQ(overview->rows()[1]->word()->text(), "Error");
}

TEST_F(StatusPagesTest, DaemonBinaryReadsThePresenceOfTheExecutableNotWhetherItRuns) {
    screens.world.machine.services = {
        {.name = "com.norvale.vantor.mr (Daemon)", .isLoaded = true, .isRunning = false, .path = "/usr/libexec/norvale-vantor-mr"},
    };
    model().refreshHealth();
    auto report = model().healthReport();
    report.daemonLoaded = true;
    report.daemonRunning = false;  // stopped, its executable in place
    report.daemonBinaryPresent = true;
    model().healthReport = report;

    auto overview = show<OverviewView>();
    EXPECT_EQ(overview->rows()[1]->word()->text(), "OK");
    EXPECT_EQ(overview->rows()[1]->symbol()->name(), "checkmark.circle.fill");
    auto services = show<ServicesView>();
    EXPECT_EQ(cell(services->table(), 0, 1), "Stopped");
}

TEST_F(StatusPagesTest, PagesThatHaveGoneLeaveNoObserversBehind) {
    const std::size_t before = model().healthReport.observerCount();
    for (int i = 0; i < 20; ++i) show<OverviewView>();
    auto report = model().healthReport();
    report.daemonLoaded = !report.daemonLoaded;
    model().healthReport = report;
    EXPECT_EQ(model().healthReport.observerCount(), before);

    auto kept = show<OverviewView>();
    report.daemonLoaded = !report.daemonLoaded;
    model().healthReport = report;
    EXPECT_EQ(model().healthReport.observerCount(), before + 1);
    EXPECT_EQ(kept->rows()[0]->isGood(), report.daemonLoaded) << "a page still shown keeps following";
}

}  // namespace status_pages_cases
}  // namespace norvale::app
