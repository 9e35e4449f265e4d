// The status window's controls against a real model whose daemon the test answers by hand.

#include "windows/status_window_actions.hpp"

#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "model/model_fakes.hpp"
#include "windows/notification_settings.hpp"
#include "windows/visual_style_setting.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionGuidanceResponse;
using contracts::CompanionPipeRequest;
using testing::FakeDaemon;
using testing::ModelRig;
using testing::spinUntil;

class CountingSettingsOpener final : public NotificationSettingsOpening {
public:
    int opened = 0;
    void openNotificationSettings() override { ++opened; }
};

struct ActionsRig {
    ActionsRig() : settings(folder.filePath(QStringLiteral("agent.ini")), QSettings::IniFormat), style(settings) {}

    ModelRig models;
    QTemporaryDir folder;
    QSettings settings;
    VisualStyleSetting style;
    CountingSettingsOpener opener;
    StatusWindowActions actions{models.model(), style, opener};
};

TEST(StatusWindowActions, AskButtonIsDisabledAndStartsNothingWhileARequestIsInFlight) {
    ActionsRig rig;
    QPushButton button(QStringLiteral("Ask for more time"));
    const AskForMoreTimeBinding binding(button, rig.models.model(), rig.actions);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_DOUBLE_EQ(binding.opacity(), 1.0);

    button.click();
    ASSERT_TRUE(rig.models.waitForHeld(1));
    EXPECT_EQ(rig.models.daemon.heldRequest(0).command, "request_screen_time");
    EXPECT_FALSE(button.isEnabled());
    EXPECT_DOUBLE_EQ(binding.opacity(), 0.6);

    // Neither a click on the button nor the action reached another way asks again, and the model
    // is not even told of a second ask.
    button.click();
    EXPECT_FALSE(rig.actions.askForMoreTime());
    EXPECT_EQ(rig.models.daemon.requests().size(), 1u);
    EXPECT_TRUE(rig.models.log.events("request_more_time_suppressed").empty());
    const auto clicked = rig.models.log.only("request_more_time_clicked");
    EXPECT_EQ(clicked.at("payload").at("source"), "status_window");

    // Once the request has ended, the button works again.
    rig.models.daemon.release(FakeDaemon::connectFailed(rig.models.socketPath));
    ASSERT_TRUE(spinUntil([&] { return button.isEnabled(); }));
    EXPECT_DOUBLE_EQ(binding.opacity(), 1.0);
    button.click();
    ASSERT_TRUE(rig.models.waitForHeld(1));
    EXPECT_EQ(rig.models.daemon.count("request_screen_time"), 2u);
}

TEST(StatusWindowActions, RowControlsReachTheModelWithTheirItem) {
    {
        ActionsRig rig;
        rig.actions.closeApp(WatchedAppItem{"app:game", "Game", "", true});
        ASSERT_TRUE(rig.models.waitForHeld(1));
        const CompanionPipeRequest request = rig.models.daemon.heldRequest(0);
        EXPECT_EQ(request.command, "control");
        EXPECT_EQ(request.action, "kill");
        EXPECT_EQ(request.trackingKey, "app:game");
    }
    {
        ActionsRig rig;
        rig.actions.askPermission(PathPermissionItem{"path:tool", "Tool", "/home/c/tool", "", true});
        ASSERT_TRUE(rig.models.waitForHeld(1));
        const CompanionPipeRequest request = rig.models.daemon.heldRequest(0);
        EXPECT_EQ(request.action, "request_permission");
        EXPECT_EQ(request.trackingKey, "path:tool");
        EXPECT_EQ(request.executablePath, "/home/c/tool");
    }
    {
        ActionsRig rig;
        const CompanionGuidanceResponse response{.messageId = "g1", .selectedResponse = "OK", .action = "responded"};
        rig.actions.answerGuidance(response);
        ASSERT_TRUE(rig.models.waitForHeld(1));
        EXPECT_EQ(rig.models.daemon.heldRequest(0).guidanceResponse, response);
        EXPECT_EQ(rig.models.log.only("guidance_reply_selected").at("payload").at("via"), "status_window");
    }
}

TEST(StatusWindowActions, EveryRefreshStartsAPollOfItsOwn) {
    ActionsRig rig;
    rig.actions.refresh();
    rig.actions.refresh();
    ASSERT_TRUE(rig.models.waitForHeld(2));
    EXPECT_EQ(rig.models.daemon.count("poll"), 2u);
}

TEST(StatusWindowActions, StyleToggleStoresTheLookAndTurnOnOpensTheSettings) {
    ActionsRig rig;
    rig.actions.chooseStyle(EMVisualStyle::regular);
    EXPECT_EQ(rig.style.storedStyleRaw(), "regular");
    EXPECT_EQ(QSettings(rig.folder.filePath(QStringLiteral("agent.ini")), QSettings::IniFormat)
                  .value(QStringLiteral("norvale.em.visualStyle"))
                  .toString(),
              "regular");
    rig.actions.chooseStyle(EMVisualStyle::glass);
    EXPECT_EQ(rig.style.storedStyleRaw(), "glass");

    rig.actions.openNotificationSettings();
    EXPECT_EQ(rig.opener.opened, 1);
    EXPECT_TRUE(rig.models.daemon.requests().empty());
}

}  // namespace
}  // namespace norvale::agent
