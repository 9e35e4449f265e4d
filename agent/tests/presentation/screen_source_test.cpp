#include "presentation/screen_source.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

TEST(QtScreenSource, ReportsTheApplicationsScreens) {
    testing::qtApplication();
    const QtScreenSource source;
    const auto* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(source.primaryScreen(), (ScreenArea{primary->geometry(), primary->availableGeometry()}));
    const auto all = source.allScreens();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
    EXPECT_EQ(all.front().frame, QGuiApplication::screens().front()->geometry());
}

}  // namespace
}  // namespace norvale::agent
