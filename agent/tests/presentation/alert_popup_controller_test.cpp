#include "presentation/alert_popup_controller.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "presentation_fakes.hpp"
#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeScreens;
using testing::TransactionLogInFolder;

const ScreenArea wideScreen{QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048)};

// Runs the event loop until `done` holds or `limit` passes; the popup's timers are real QTimers.
template <typename Predicate>
bool processEventsUntil(Predicate done, std::chrono::milliseconds limit = 5s) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void processEventsFor(std::chrono::milliseconds span) {
    processEventsUntil([] { return false; }, span);
}

void click(QWidget& widget) {
    const QPointF at(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QApplication::sendEvent(&widget, &release);
}

class AlertPopupControllerTest : public ::testing::Test {
protected:
    void SetUp() override { testing::qtApplication(); }

    AlertPopupController& make(std::optional<ScreenArea> primary = wideScreen, std::vector<ScreenArea> all = {},
                               AlertPopupController::VisibilityTest visibility = {}) {
        auto screens = std::make_unique<FakeScreens>();
        screens->primary = primary;
        screens->all = std::move(all);
        controller_ = std::make_unique<AlertPopupController>(log.log(), std::move(screens), std::move(visibility));
        return *controller_;
    }

    TransactionLogInFolder log;
    std::unique_ptr<AlertPopupController> controller_;
};

TEST_F(AlertPopupControllerTest, ShowsInTheTopRightCornerOfTheAvailableAreaAndLogs) {
    auto& popup = make();
    EXPECT_EQ(popup.show("Minecraft blocked", "Time is up for today.", true, 30), PopupOutcome::shown);

    ASSERT_NE(popup.panel(), nullptr);
    const QRect frame = popup.panel()->geometry();
    EXPECT_EQ(frame.x(), 1920 - 380 - 16);
    EXPECT_EQ(frame.y(), 32 + 16);
    EXPECT_EQ(frame.width(), 380);
    EXPECT_GE(frame.height(), 88);
    EXPECT_TRUE(popup.isShown());
    EXPECT_EQ(popup.content(), (AlertPopupContent{"Minecraft blocked", "Time is up for today.", true}));
    EXPECT_EQ(popup.panel()->titleText(), "Minecraft blocked");
    EXPECT_EQ(popup.panel()->messageText(), "Time is up for today.");
    EXPECT_FALSE(popup.panel()->isActiveWindow());
    const auto flags = popup.panel()->windowFlags();
    for (const auto flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    EXPECT_TRUE(popup.panel()->testAttribute(Qt::WA_ShowWithoutActivating));

    const auto lines = log.events("alert_popup_shown");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["kind"], "ui");
    EXPECT_EQ(lines[0]["payload"], json({{"title", "Minecraft blocked"},
                                         {"message", "Time is up for today."},
                                         {"is_error", true},
                                         {"duration_seconds", 30},
                                         {"is_visible", true},
                                         {"on_screen", true}}));
}

TEST_F(AlertPopupControllerTest, ABlankTitleShowsTheProductName) {
    auto& popup = make();
    popup.show(" \n ", "Hello", false, 20);
    EXPECT_EQ(popup.content().title, "Norvale");
    EXPECT_EQ(log.events("alert_popup_shown").at(0)["payload"]["title"], "Norvale");
}

TEST_F(AlertPopupControllerTest, WithoutAPrimaryScreenTheFirstScreenTakesIt) {
    const ScreenArea left{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)};
    const ScreenArea right{QRect(1280, 0, 1024, 768), QRect(1280, 0, 1024, 768)};
    auto& popup = make(std::nullopt, {left, right});
    EXPECT_EQ(popup.show("T", "M", false, 30), PopupOutcome::shown);
    EXPECT_EQ(popup.panel()->geometry().topLeft(), QPoint(1280 - 380 - 16, 16));
}

TEST_F(AlertPopupControllerTest, NoScreenAtAllLogsAndShowsNothing) {
    auto& fresh = make(std::nullopt, {});
    EXPECT_EQ(fresh.show("Lost", "nowhere", true, 30), PopupOutcome::noScreen);
    EXPECT_FALSE(fresh.isShown());
    EXPECT_EQ(fresh.panel(), nullptr);
    EXPECT_EQ(fresh.dismissalInterval(), std::nullopt);
    EXPECT_EQ(fresh.content(), AlertPopupContent{});

    const auto notShown = log.events("alert_popup_not_shown");
    ASSERT_EQ(notShown.size(), 1u);
    EXPECT_EQ(notShown[0]["kind"], "ui");
    EXPECT_EQ(notShown[0]["payload"], json({{"title", "Lost"}, {"reason", "no_screen"}}));
}

TEST_F(AlertPopupControllerTest, ScreensGoingAwayKeepTheVisiblePopupAndItsTimer) {
    auto screens = std::make_unique<FakeScreens>();
    auto* screensSeen = screens.get();
    screens->primary = wideScreen;
    AlertPopupController popup(log.log(), std::move(screens));
    ASSERT_EQ(popup.show("First", "one", false, 30), PopupOutcome::shown);

    screensSeen->primary.reset();
    EXPECT_EQ(popup.show("Second", "two", true, 5), PopupOutcome::noScreen);
    EXPECT_TRUE(popup.isShown());
    EXPECT_TRUE(popup.panel()->isVisible());
    EXPECT_EQ(popup.content(), (AlertPopupContent{"First", "one", false}));
    EXPECT_EQ(popup.dismissalInterval(), 30'000ms);
}

TEST_F(AlertPopupControllerTest, ASecondPopupReplacesTheFirstAndTheFirstTimerDoesNotHideIt) {
    auto& popup = make();
    ASSERT_EQ(popup.show("First", "one", false, 0.05), PopupOutcome::shown);
    ASSERT_EQ(popup.show("Second", "two", true, 5), PopupOutcome::shown);

    processEventsFor(300ms);  // well past the first popup's 50 ms
    EXPECT_TRUE(popup.isShown());
    EXPECT_TRUE(popup.panel()->isVisible());
    EXPECT_EQ(popup.panel()->titleText(), "Second");
    EXPECT_EQ(popup.content(), (AlertPopupContent{"Second", "two", true}));
    EXPECT_EQ(popup.dismissalInterval(), 5'000ms);
    EXPECT_TRUE(log.events("alert_popup_dismissed").empty());
    EXPECT_EQ(log.events("alert_popup_shown").size(), 2u);
}

TEST_F(AlertPopupControllerTest, TheTimerHidesThePopupWithReasonTimeout) {
    auto& popup = make();
    popup.show("Short", "gone soon", false, 0.05);
    ASSERT_TRUE(processEventsUntil([&] { return !popup.isShown(); }));
    EXPECT_FALSE(popup.panel()->isVisible());
    const auto lines = log.events("alert_popup_dismissed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["kind"], "ui");
    EXPECT_EQ(lines[0]["payload"], json({{"reason", "timeout"}, {"title", "Short"}}));
}

TEST_F(AlertPopupControllerTest, DurationsNotAboveZeroStayTenSecondsAndAreLoggedRounded) {
    const std::vector<std::tuple<double, std::chrono::milliseconds, int>> cases = {
        {0, 10'000ms, 0}, {-3, 10'000ms, -3}, {30, 30'000ms, 30}, {20, 20'000ms, 20},
        {2.5, 2'500ms, 3}, {29.4, 29'400ms, 29}, {-2.5, 10'000ms, -3},
    };
    auto& popup = make();
    for (const auto& [duration, interval, logged] : cases) {
        popup.show("T", "M", false, duration);
        EXPECT_EQ(popup.dismissalInterval(), interval) << duration;
        EXPECT_EQ(log.events("alert_popup_shown").back()["payload"]["duration_seconds"], logged) << duration;
    }
}

TEST_F(AlertPopupControllerTest, AClickDismissesAsAUserActionAndASecondDismissLogsNothing) {
    auto& popup = make();
    popup.show("Minecraft warning", "1m 30s remaining today.", false, 30);
    click(*popup.panel());

    EXPECT_FALSE(popup.isShown());
    EXPECT_FALSE(popup.panel()->isVisible());
    EXPECT_EQ(popup.dismissalInterval(), std::nullopt);
    auto lines = log.events("alert_popup_dismissed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["kind"], "user_action");
    EXPECT_EQ(lines[0]["payload"], json({{"reason", "click"}, {"title", "Minecraft warning"}}));

    popup.dismiss("click");
    popup.dismiss("timeout");
    EXPECT_EQ(log.events("alert_popup_dismissed").size(), 1u);

    // The panel is kept and shown again for the next popup.
    auto* panel = popup.panel();
    EXPECT_EQ(popup.show("Again", "M", false, 30), PopupOutcome::shown);
    EXPECT_EQ(popup.panel(), panel);
}

TEST_F(AlertPopupControllerTest, APopupReportedNotVisibleStaysWithItsTimer) {
    auto& popup = make(wideScreen, {}, [](const QWidget&) { return false; });
    EXPECT_EQ(popup.show("T", "M", true, 30), PopupOutcome::notVisible);
    EXPECT_TRUE(popup.isShown());
    EXPECT_EQ(popup.dismissalInterval(), 30'000ms);
    EXPECT_EQ(log.events("alert_popup_shown").at(0)["payload"]["is_visible"], false);
}

TEST_F(AlertPopupControllerTest, TheHeightFitsTheMessage) {
    auto& popup = make();
    popup.show("Short", "One line.", false, 30);
    const int shortHeight = popup.panel()->height();
    std::string longMessage;
    for (int i = 0; i < 40; ++i) longMessage += "A rather long sentence that must wrap. ";
    popup.show("Long", longMessage, false, 30);
    EXPECT_EQ(shortHeight, 88);
    EXPECT_GT(popup.panel()->height(), 200);
    EXPECT_EQ(popup.panel()->geometry().y(), 48);
}

TEST(AlertPopupView, AccentColours) {
    EXPECT_EQ(AlertPopupView::accentColor(true), QColor(232, 76, 61));
    EXPECT_EQ(AlertPopupView::accentColor(false), QColor(245, 166, 35));
}

}  // namespace
}  // namespace norvale::agent
