#include "single_instance.hpp"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
    folder.write("norvale-vantor-app.socket", "");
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
    auto held = platform::ExclusiveFileLock::tryAcquire(folder.path() / "norvale-vantor-app.lock", 0600);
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

TEST_F(SingleInstanceTest, TheGuardKeepsItsFilesOnlyInARuntimeFolderOfTheUsersOwn) {
    const std::filesystem::path own = folder / "own";
    const std::filesystem::path open = folder / "open";
    std::filesystem::create_directory(own);
    std::filesystem::create_directory(open);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(own, folder / "link");
    folder.write("file", "");

    const auto accepted = SingleInstance::guardFolder(own.string());
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_EQ(*accepted, own);
    const struct {
        std::optional<std::string> value;
        std::string why;
    } refused[] = {{std::nullopt, "not set"},
                   {"", "not set"},
                   {"relative/run", "not an absolute path"},
                   {(folder / "missing").string(), "No such file"},
                   {(folder / "link").string(), "not a folder"},
                   {(folder / "file").string(), "not a folder"},
                   {open.string(), "open to other users"}};
    for (const auto& c : refused) {
        const auto result = SingleInstance::guardFolder(c.value);
        ASSERT_FALSE(result.has_value()) << c.value.value_or("(unset)");
        EXPECT_NE(result.error().find(c.why), std::string::npos) << result.error();
    }
    if (::geteuid() == 0) {
        // Someone else's folder, however private, could hold a lock and a socket that answer for the app.
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        const auto foreign = SingleInstance::guardFolder(own.string());
        ASSERT_FALSE(foreign.has_value());
        EXPECT_NE(foreign.error().find("another user"), std::string::npos) << foreign.error();
    }
}

// The real executable, started twice by one user: the second start ends at once, without a window
// of its own, while the first runs on.
TEST_F(SingleInstanceTest, ASecondStartOfTheAppEndsWhileTheFirstRunsOn) {
    const std::filesystem::path runtime = folder / "runtime";
    std::filesystem::create_directory(runtime);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    QProcessEnvironment environment;
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("HOME", QString::fromStdString(runtime.string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    const auto start = [&](QProcess& app) {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(NORVALE_APP_PATH), {});
        return app.waitForStarted();
    };

    QProcess first;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(runtime / "norvale-vantor-app.socket"); },
                          std::chrono::seconds(60)))
        << "the first start never set up its guard: " << first.readAll().toStdString();
    QProcess second;
    ASSERT_TRUE(start(second));
    const bool secondEnded = second.waitForFinished(60'000);
    EXPECT_TRUE(secondEnded) << "a second app runs beside the first";
    if (secondEnded) {
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    }
    EXPECT_EQ(first.state(), QProcess::Running) << first.readAll().toStdString();
    for (QProcess* app : {&second, &first}) {
        app->kill();
        app->waitForFinished();
    }
}

}  // namespace single_instance_cases
}  // namespace norvale::app
