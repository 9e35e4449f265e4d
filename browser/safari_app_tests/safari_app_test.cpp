// The Safari container app's window on Qt's offscreen platform, with extension services that the
// test scripts, and the services of this system over a settings file in a test home.

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "norvale/platform/safari_extension_settings.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "safari_app/local_safari_extension_services.hpp"
#include "safari_app/safari_app_window.hpp"

namespace norvale::browser {
namespace {

QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "safari_app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs what the window queued for the application's thread.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Answers as scripted; from a thread of its own when `answerFromThread` is set.
class FakeServices final : public SafariExtensionServices {
public:
    void getStateOfExtension(const std::string& bundleId, StateCompletion completion) override {
        ++stateQueries;
        askedFor = bundleId;
        answer([=, this] { completion(enabled, stateError); });
    }
    void showSettingsForExtension(const std::string& bundleId, OpenCompletion completion) override {
        ++openRequests;
        askedFor = bundleId;
        answer([=, this] { completion(openError); });
    }

    std::optional<bool> enabled;
    std::optional<std::string> stateError;
    std::optional<std::string> openError;
    bool answerFromThread = false;
    int stateQueries = 0;
    int openRequests = 0;
    std::string askedFor;

private:
    void answer(const std::function<void()>& reply) const {
        if (!answerFromThread) return reply();
        std::thread(reply).join();
    }
};

class SafariAppWindowTest : public ::testing::Test {
protected:
    void SetUp() override { qtApplication(); }
};

TEST_F(SafariAppWindowTest, EveryStatusHasItsText) {
    struct Case {
        std::optional<bool> enabled;
        std::optional<std::string> error;
        const char* expected;
    };
    const Case cases[] = {
        {true, std::nullopt, "The extension is ON in Safari."},
        {false, std::nullopt, "The extension is OFF in Safari."},
        {true, std::string("ignored"), "The extension is ON in Safari."},
        {std::nullopt, std::string("no entry for com.norvale.lumisk.safari.extension"),
         "Safari has not registered the extension yet (no entry for com.norvale.lumisk.safari.extension)."},
        {std::nullopt, std::nullopt, "Safari has not registered the extension yet (unknown)."},
    };
    for (const Case& c : cases) {
        FakeServices services;
        services.enabled = c.enabled;
        services.stateError = c.error;
        SafariAppWindow window(services);
        EXPECT_EQ(window.statusText().toStdString(), "Checking Safari\u2026") << "before the answer is shown";
        settle();
        EXPECT_EQ(window.statusText().toStdString(), c.expected);
        EXPECT_EQ(services.askedFor, "com.norvale.lumisk.safari.extension");
    }
}

TEST_F(SafariAppWindowTest, TheWindowShowsItsTextsAndSize) {
    FakeServices services;
    SafariAppWindow window(services);
    EXPECT_EQ(window.windowTitle(), "Norvale Lumisk");
    EXPECT_EQ(window.settingsButton()->text(), "Open Safari Extension Settings");
    EXPECT_EQ(window.size(), QSize(440, 200));
    QStringList labels;
    for (const QLabel* label : window.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Norvale Lumisk for Safari"));
    EXPECT_TRUE(labels.contains(SafariAppWindow::explanationText));
}

TEST_F(SafariAppWindowTest, AnswersFromAnotherThreadAreShownOnTheWindowsThread) {
    FakeServices services;
    services.answerFromThread = true;
    services.enabled = true;
    SafariAppWindow window(services);
    settle();
    EXPECT_EQ(window.statusText(), "The extension is ON in Safari.");
}

TEST_F(SafariAppWindowTest, BecomingActiveAgainAsksAgain) {
    FakeServices services;
    services.enabled = false;
    SafariAppWindow window(services);
    refreshWhenActivated(window);
    settle();
    ASSERT_EQ(window.statusText(), "The extension is OFF in Safari.");

    services.enabled = true;  // switched on in Safari meanwhile
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    settle();
    EXPECT_EQ(window.statusText(), "The extension is OFF in Safari.") << "only a return to the front asks";
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(window.statusText(), "The extension is ON in Safari.");
    EXPECT_EQ(services.stateQueries, 2);
}

TEST_F(SafariAppWindowTest, OpeningTheSettingsChangesTheStatusOnlyWhenItFails) {
    FakeServices services;
    services.enabled = true;
    SafariAppWindow window(services);
    settle();

    window.settingsButton()->click();
    settle();
    EXPECT_EQ(services.openRequests, 1);
    EXPECT_EQ(window.statusText(), "The extension is ON in Safari.");

    services.openError = "the page is gone";
    window.settingsButton()->click();
    settle();
    EXPECT_EQ(window.statusText(), "Could not open Safari settings: the page is gone");
}

TEST_F(SafariAppWindowTest, ClosingTheWindowQuitsTheApplication) {
    FakeServices services;
    SafariAppWindow window(services);
    ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    // Only reached when closing did not end the loop.
    QTimer failSafe;
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failSafe.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
}

// This system's services: the user's own settings file stands in for Safari.
TEST_F(SafariAppWindowTest, LocalServicesReadTheUsersOwnSettings) {
    platform::testing::TemporaryFolder home;
    const std::filesystem::path settings = platform::safariExtensionSettingsPath(home.path());
    const auto entry = [](const std::string& key, const std::string& enabled) {
        return "<key>" + key + "</key><dict><key>Enabled</key>" + enabled + "</dict>";
    };
    const auto write = [&](const std::string& body) {
        std::filesystem::create_directories(settings.parent_path());
        std::ofstream(settings) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << body << "</dict></plist>";
    };
    struct Case {
        std::function<void()> prepare;
        std::string expected;
    };
    const Case cases[] = {
        {[] {}, "Safari has not registered the extension yet (no extension settings at " + settings.string() + ")."},
        {[&] { write(entry("com.norvale.lumisk.safari.extension (T)", "<true/>")); }, "The extension is ON in Safari."},
        {[&] { write(entry("com.norvale.lumisk.safari.extension", "<false/>")); }, "The extension is OFF in Safari."},
        {[&] { write(entry("com.norvale.lumisk.safari.extension", "<string>true</string>")); },
         "The extension is OFF in Safari."},
        {[&] { write(entry("com.other", "<true/>")); },
         "Safari has not registered the extension yet (no entry for com.norvale.lumisk.safari.extension)."},
    };
    for (const Case& c : cases) {
        c.prepare();
        LocalSafariExtensionServices services(home.path());
        SafariAppWindow window(services);
        settle();
        EXPECT_EQ(window.statusText().toStdString(), c.expected);
    }

    LocalSafariExtensionServices services(home.path());
    SafariAppWindow window(services);
    window.settingsButton()->click();
    settle();
    EXPECT_EQ(window.statusText(), "Could not open Safari settings: Safari is not available on this system");
}

}  // namespace
}  // namespace norvale::browser
