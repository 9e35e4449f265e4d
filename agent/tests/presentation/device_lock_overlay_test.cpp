#include "presentation/device_lock_overlay_controller.hpp"

#include <gtest/gtest.h>

#include "presentation_fakes.hpp"
#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

using nlohmann::json;
using testing::FakeScreens;
using testing::TransactionLogInFolder;

const ScreenArea laptop{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};

class DeviceLockOverlayTest : public ::testing::Test {
protected:
    void SetUp() override { testing::qtApplication(); }

    DeviceLockOverlayController& make(std::optional<ScreenArea> primary = laptop) {
        auto fake = std::make_unique<FakeScreens>();
        fake->primary = primary;
        screens = fake.get();
        overlay = std::make_unique<DeviceLockOverlayController>(log.log(), std::move(fake));
        return *overlay;
    }

    TransactionLogInFolder log;
    FakeScreens* screens = nullptr;
    std::unique_ptr<DeviceLockOverlayController> overlay;
};

TEST_F(DeviceLockOverlayTest, EqualStatesReachTheOverlayOnce) {
    auto& controller = make();
    std::vector<LockOverlayState> applied;
    DistinctLockOverlayStates states([&](const LockOverlayState& s) {
        applied.push_back(s);
        controller.apply(s);
    });
    for (const auto& s : std::vector<LockOverlayState>{{false, ""},
                                                       {true, ""},
                                                       {true, ""},
                                                       {true, "Bed time"},
                                                       {true, "Bed time"},
                                                       {false, ""},
                                                       {false, ""}}) {
        states.update(s);
    }
    EXPECT_EQ(applied, (std::vector<LockOverlayState>{{true, ""}, {true, "Bed time"}, {false, ""}}));
    EXPECT_EQ(log.eventNames(),
              (std::vector<std::string>{"lock_overlay_shown", "lock_overlay_shown", "lock_overlay_hidden"}));
}

TEST_F(DeviceLockOverlayTest, ShowsOverThePrimaryScreensWholeFrameAndLogs) {
    auto& controller = make();
    controller.apply({true, "Bed time"});

    ASSERT_NE(controller.panel(), nullptr);
    EXPECT_TRUE(controller.panel()->isVisible());
    EXPECT_EQ(controller.panel()->geometry(), laptop.frame);
    EXPECT_EQ(controller.panel()->palette().color(QPalette::Window), QColor(Qt::black));
    const auto flags = controller.panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(controller.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    const auto shown = log.events("lock_overlay_shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["kind"], "ui");
    EXPECT_EQ(shown[0]["payload"], json({{"message", "Bed time"}, {"is_visible", true}, {"on_screen", true}}));

    controller.apply({false, ""});
    EXPECT_FALSE(controller.panel()->isVisible());
    EXPECT_EQ(controller.message(), "Bed time");  // left as it was
    const auto hidden = log.events("lock_overlay_hidden");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0]["kind"], "ui");
    EXPECT_EQ(hidden[0]["payload"], json({{"is_visible", false}}));
}

TEST_F(DeviceLockOverlayTest, HidingAnOverlayNeverShownOrAlreadyHiddenWritesNothing) {
    auto& controller = make();
    controller.apply({false, ""});
    EXPECT_EQ(controller.panel(), nullptr);
    controller.apply({true, ""});
    controller.apply({false, ""});
    controller.apply({false, "other"});
    EXPECT_EQ(log.events("lock_overlay_hidden").size(), 1u);
}

TEST_F(DeviceLockOverlayTest, TheTwoTexts) {
    const std::vector<std::pair<std::string, QString>> cases = {
        {"", "Time is up."},
        {"Screen time is over for today.", "Screen time is over for today."},
        {"   ", "   "},  // blanks are shown as they are
    };
    auto& controller = make();
    for (const auto& [message, primary] : cases) {
        controller.apply({true, message});
        EXPECT_EQ(controller.panel()->primaryText(), primary) << message;
        EXPECT_EQ(controller.panel()->secondaryText(), "This device is locked.");
    }
}

TEST_F(DeviceLockOverlayTest, WithoutAScreenTheOverlayIsMadeAtTheOriginAndKeepsItsLastFrame) {
    auto& controller = make(std::nullopt);
    controller.apply({true, ""});
    EXPECT_EQ(controller.panel()->geometry(), QRect(0, 0, 1280, 800));
    EXPECT_EQ(log.events("lock_overlay_shown").at(0)["payload"]["on_screen"], false);

    screens->primary = laptop;
    controller.apply({true, "moved"});
    EXPECT_EQ(controller.panel()->geometry(), laptop.frame);

    screens->primary.reset();
    controller.apply({true, "stays"});
    EXPECT_EQ(controller.panel()->geometry(), laptop.frame);
}

}  // namespace
}  // namespace norvale::agent
