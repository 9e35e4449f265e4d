#include <gtest/gtest.h>

#include <QTimer>

#include "app_delegate.hpp"
#include "main_window.hpp"
#include "model/testing/held_background_runner.hpp"
#include "model_world.hpp"
#include "qt_app.hpp"
#include "qt_ui_executor.hpp"

namespace norvale::app {
namespace app_delegate_cases {

using testing::ModelWorld;
using testing::qtApplication;

TEST(AppDelegate, ClosingTheLastWindowQuitsTheAppAfterTheModelsQuitHandler) {
    QApplication& application = qtApplication();
    ModelWorld world;  // a fresh machine: the setup guide is open, so quitting says where it was left
    int hidden = 0;
    world.hideWindows = [&] { ++hidden; };
    QtUiExecutor ui;
    testing::HeldBackgroundRunner background;
    auto model = world.makeModel(ui, background);
    ASSERT_EQ(AppModel::current(), model.get());
    ASSERT_TRUE(model->setupOpen());

    AppDelegate delegate(application);
    MainWindow window(*model);
    window.show();
    QTimer::singleShot(0, &window, [&] { window.close(); });
    // Should the app not quit by itself, this ends the loop and the test fails below.
    bool gaveUp = false;
    QTimer::singleShot(20000, &window, [&] {
        gaveUp = true;
        QCoreApplication::quit();
    });
    QApplication::exec();

    EXPECT_FALSE(gaveUp) << "closing the last window did not end the app";
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(world.takeBeacons(), std::vector<ModelWorld::Codes>{{"a-x-welcome"}});
}

TEST(AppDelegate, WithoutAModelTheEndIsQuiet) {
    QApplication& application = qtApplication();
    AppDelegate delegate(application);
    {
        ModelWorld world;
        QtUiExecutor ui;
        testing::HeldBackgroundRunner background;
        auto model = world.makeModel(ui, background);
    }
    ASSERT_EQ(AppModel::current(), nullptr);
    delegate.applicationWillTerminate();
}

}  // namespace app_delegate_cases
}  // namespace norvale::app
