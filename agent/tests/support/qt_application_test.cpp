#include "support/qt_application.hpp"

#include <QWidget>
#include <gtest/gtest.h>

// The agent's widget tests need a platform that shows windows without a screen.
TEST(QtApplication, ShowsAWindowOnTheOffscreenPlatform) {
    auto& app = norvale::agent::testing::qtApplication();
    EXPECT_EQ(app.platformName(), "offscreen");
    QWidget window;
    window.resize(40, 30);
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(QApplication::primaryScreen(), nullptr);
}
