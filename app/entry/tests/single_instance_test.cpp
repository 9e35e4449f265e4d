#include "single_instance.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <filesystem>

#include "app_delegate.hpp"
#include "main_window.hpp"
#include "model/testing/held_background_runner.hpp"
#include "model_world.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "qt_app.hpp"
#include "qt_ui_executor.hpp"

namespace norvale::app {
namespace single_instance_cases {

using testing::qtApplication;
using testing::waitUntil;
using Role = SingleInstance::Role;

class SingleInstanceTest : public ::testing::Test {
protected:
    QApplication& application = qtApplication();  // first: the sockets want it
    platform::testing::TemporaryFolder folder;
};

TEST_F(SingleInstanceTest, ASecondStartAsksTheRunningAppForItsWindowAndEnds) {
    SingleInstance running(folder.path());
    ASSERT_EQ(running.claim(), Role::first) << running.problem();
    EXPECT_TRUE(running.problem().empty());
    QSignalSpy asked(&running, &SingleInstance::raiseRequested);

    for (int start = 1; start <= 2; ++start) {
        SingleInstance later(folder.path());
        EXPECT_EQ(later.claim(), Role::second);
        EXPECT_TRUE(later.problem().empty()) << later.problem();
        EXPECT_TRUE(waitUntil([&] { return asked.count() == start; })) << "start " << start;
    }
}

TEST_F(SingleInstanceTest, OnceTheRunningAppHasEndedTheNextStartRunsEvenOverWhatItLeftBehind) {
    {
        SingleInstance ended(folder.path());
        ASSERT_EQ(ended.claim(), Role::first);
    }
    // An app that crashed leaves its socket file; the lock went with it.
    folder.write("app.socket", "");
    SingleInstance next(folder.path());
    EXPECT_EQ(next.claim(), Role::first) << next.problem();
    EXPECT_TRUE(next.problem().empty()) << next.problem();
    QSignalSpy asked(&next, &SingleInstance::raiseRequested);
    SingleInstance later(folder.path());
    EXPECT_EQ(later.claim(), Role::second);
    EXPECT_TRUE(waitUntil([&] { return asked.count() == 1; }));
}

TEST_F(SingleInstanceTest, ARunningAppThatNeverAnswersStillKeepsASecondWindowAway) {
    // The lock held, nobody listening (the running app is hung, or started without its socket).
    auto held = platform::ExclusiveFileLock::tryAcquire(folder.path() / "app.lock", 0600);
    ASSERT_TRUE(held.has_value());
    SingleInstance later(folder.path());
    EXPECT_EQ(later.claim(std::chrono::milliseconds(300)), Role::second);
    EXPECT_NE(later.problem().find("did not answer"), std::string::npos) << later.problem();
}

TEST_F(SingleInstanceTest, AFolderThatCannotBeUsedLeavesTheAppUnguarded) {
    SingleInstance nowhere(folder.path() / "missing");
    EXPECT_EQ(nowhere.claim(), Role::unguarded);
    EXPECT_FALSE(nowhere.problem().empty());
}

TEST_F(SingleInstanceTest, TheRunningAppsWindowComesForwardWhenAnotherStartAsks) {
    testing::ModelWorld world;
    QtUiExecutor ui;
    testing::HeldBackgroundRunner background;
    auto model = world.makeModel(ui, background);
    MainWindow window(*model);
    AppDelegate delegate(application);
    SingleInstance running(folder.path());
    ASSERT_EQ(running.claim(), Role::first);
    QObject::connect(&running, &SingleInstance::raiseRequested, &delegate, &AppDelegate::anotherStartAsked);

    window.showMinimized();
    QApplication::processEvents();
    const int windowsBefore = static_cast<int>(QApplication::topLevelWidgets().size());
    SingleInstance later(folder.path());
    ASSERT_EQ(later.claim(), Role::second);
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && !window.isMinimized() && window.isActiveWindow(); }));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore) << "no second window";
}

}  // namespace single_instance_cases
}  // namespace norvale::app
