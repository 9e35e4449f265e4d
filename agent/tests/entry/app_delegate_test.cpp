#include "entry/app_delegate.hpp"

#include <QCloseEvent>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "entry/command_line.hpp"
#include "model/model_fakes.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionDeviceLockCommand;
using contracts::CompanionPipeResponse;
using testing::ModelRig;

// The delegate over the rig's model, recording what reaches the overlay and whether the guidance
// delegate was handed over.
struct DelegateRig {
    explicit DelegateRig(bool sessionBus = false, std::vector<std::string> arguments = {"em"},
                         std::map<std::string, std::string> environment = {}) {
        delegate = std::make_unique<AppDelegate>(
            AppDelegateSetup{
                .arguments = std::move(arguments),
                .environment = std::move(environment),
                .makeModel =
                    [this](const std::string& socketPath) {
                        builtFor.push_back(socketPath);
                        return std::shared_ptr<AppModel>(&rig.model(), [](AppModel*) {});
                    },
                .sessionBusReachable = [sessionBus] { return sessionBus; },
                .installGuidance = [this](GuidanceBannerDelegate& delegate) { installed.push_back(&delegate); },
                .applyOverlay = [this](const LockOverlayState& state) { overlays.push_back(state); },
            },
            rig.log.log());
    }

    ModelRig rig;
    std::vector<std::string> builtFor;
    std::vector<GuidanceBannerDelegate*> installed;
    std::vector<LockOverlayState> overlays;
    std::unique_ptr<AppDelegate> delegate;
};

CompanionPipeResponse answer(bool lockNow, std::string message = "Time for a break.") {
    CompanionPipeResponse response;
    response.serviceStatus = "Running";
    if (lockNow) {
        CompanionDeviceLockCommand command;
        command.commandId = "c1";
        command.trackingKey = "screen:device";
        command.displayName = "Screen time";
        command.message = std::move(message);
        command.lockAtUtc = testing::kRigStart;
        command.shouldLockNow = true;
        command.unlockCount = 1;
        response.deviceLockCommand = command;
    }
    return response;
}

TEST(AppDelegate, BuildsOneModelForTheSocketPathOfTheCommandLine) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::string socketPath;
    };
    const std::map<std::string, std::string> variable{{"NORVALE_VANTOR_SOCKET", "/env/v.sock"}};
    const std::vector<Case> cases = {
        {"first of two", {"em", "--socket", "/a.sock", "--socket", "/b.sock"}, variable, "/a.sock"},
        {"trailing flag uses the variable", {"em", "--allow-exit", "--socket"}, variable, "/env/v.sock"},
        {"empty variable stays empty", {"em", "--socket"}, {{"NORVALE_VANTOR_SOCKET", ""}}, ""},
        {"default", {"em"}, {}, "/var/run/norvale/vantor.sock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelegateRig rig(false, c.arguments, c.environment);
        EXPECT_EQ(rig.builtFor, std::vector<std::string>{c.socketPath});
        EXPECT_EQ(rig.delegate->socketPath(), c.socketPath);
        EXPECT_EQ(&rig.delegate->model(), &rig.rig.model());
    }
}

TEST(AppDelegate, AllowExitIsAnExactArgumentAnywhere) {
    struct Case {
        std::vector<std::string> arguments;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {{"em"}, false},
        {{"em", "--allow-exit"}, true},
        {{"em", "--allow-exit", "--socket", "/a.sock"}, true},
        {{"em", "--socket", "/a.sock", "--allow-exit"}, true},
        {{"em", "--socket", "--allow-exit"}, true},
        {{"em", "--allow-exit=1", "--Allow-Exit", "allow-exit"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allowsExit(c.arguments), c.allowed) << ::testing::PrintToString(c.arguments);
    }
}

TEST(AppDelegate, OverlayGetsTheInitialHiddenStateOnceAndThenOnlyChanges) {
    DelegateRig rig;
    EXPECT_TRUE(rig.overlays.empty());
    rig.delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(rig.rig.model().started());
    EXPECT_EQ(rig.overlays, std::vector<LockOverlayState>{LockOverlayState{}});

    ASSERT_TRUE(rig.rig.apply(answer(false)));
    ASSERT_TRUE(rig.rig.apply(answer(true)));
    ASSERT_TRUE(rig.rig.apply(answer(true)));
    ASSERT_TRUE(rig.rig.apply(answer(true, "Bedtime.")));
    ASSERT_TRUE(rig.rig.apply(answer(false)));
    ASSERT_TRUE(rig.rig.apply(answer(false)));
    const std::vector<LockOverlayState> expected = {
        {}, {true, "Time for a break."}, {true, "Bedtime."}, {}};
    EXPECT_EQ(rig.overlays, expected);
}

TEST(AppDelegate, GuidanceDelegateOnlyWithASessionBusAndItOpensTheWindow) {
    for (const bool sessionBus : {false, true}) {
        SCOPED_TRACE(sessionBus);
        DelegateRig rig(sessionBus);
        rig.delegate->applicationDidFinishLaunching();
        EXPECT_EQ(rig.delegate->guidanceDelegate() != nullptr, sessionBus);
        ASSERT_EQ(rig.installed.size(), sessionBus ? 1u : 0u);
        if (!sessionBus) continue;
        EXPECT_EQ(rig.installed[0], rig.delegate->guidanceDelegate());

        GuidanceBannerInfo info;
        info.messageId = "g1";
        rig.installed[0]->bannerAction(GuidanceBannerIds::defaultAction, info);
        ASSERT_NE(rig.delegate->statusWindow(), nullptr);
        EXPECT_TRUE(rig.delegate->statusWindow()->isVisible());

        // A click on any other notice opens it too.
        rig.delegate->statusWindow()->close();
        rig.installed[0]->plainBannerClicked();
        EXPECT_TRUE(rig.delegate->statusWindow()->isVisible());
        std::vector<nlohmann::json> sources;
        for (const auto& line : rig.rig.log.events("status_window_shown")) sources.push_back(line.at("payload"));
        EXPECT_EQ(sources, (std::vector<nlohmann::json>{{{"source", "notification"}, {"created", true}},
                                                        {{"source", "notification"}, {"created", false}}}));
    }
}

TEST(AppDelegate, EveryShowingOfTheWindowIsLoggedWithWhereTheChildAskedForIt) {
    DelegateRig rig;
    rig.delegate->showStatusWindow();
    rig.delegate->showStatusWindow(StatusWindowSource::showRequest);
    rig.delegate->showStatusWindow(StatusWindowSource::notification);

    std::vector<nlohmann::json> payloads;
    for (const auto& line : rig.rig.log.events("status_window_shown")) {
        EXPECT_EQ(line.at("kind"), "ui");
        payloads.push_back(line.at("payload"));
    }
    EXPECT_EQ(payloads, (std::vector<nlohmann::json>{{{"source", "tray_menu"}, {"created", true}},
                                                     {{"source", "show_request"}, {"created", false}},
                                                     {{"source", "notification"}, {"created", false}}}));
}

TEST(AppDelegate, StatusWindowIsMadeOnceHiddenOnCloseAndRestoredWhenMinimised) {
    DelegateRig rig;
    EXPECT_EQ(rig.delegate->statusWindow(), nullptr);
    rig.delegate->showStatusWindow();
    StatusWindow* window = rig.delegate->statusWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Norvale");
    EXPECT_EQ(window->size(), QSize(780, 540));
    EXPECT_EQ(window->minimumSize(), QSize(720, 480));

    window->close();
    EXPECT_FALSE(window->isVisible());
    rig.delegate->showStatusWindow();
    EXPECT_EQ(rig.delegate->statusWindow(), window);
    EXPECT_TRUE(window->isVisible());

    window->showMinimized();
    EXPECT_TRUE(window->isMinimized());
    rig.delegate->showStatusWindow();
    EXPECT_EQ(rig.delegate->statusWindow(), window);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace norvale::agent
