// The gallery's screens: the two gates and every wizard step in its frame, each over a model of
// its own on a made-up machine (a parent's computer, not yet paired), which does nothing.

#include "gallery/gallery.hpp"

#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "shell/shell_routes.hpp"
#include "shell/workspace.hpp"
#include "wizard/setup_wizard_view.hpp"

namespace norvale::app::gallery {

namespace {

using namespace std::chrono_literals;

class FixedClock final : public platform::WallClock {
public:
    platform::WallTime now() const override { return platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}}; }
};

// Nothing on a gallery page runs: posted work, background work, beacons and links are dropped.
class DroppingUi final : public UiExecutor {
public:
    void post(std::function<void()>) override {}
};
class DroppingBackground final : public BackgroundRunner {
public:
    void run(std::function<void()>, std::function<void()>) override {}
};
class DroppingBeacon final : public SetupBeaconSender {
public:
    void send(std::vector<std::string>) override {}
    void sendBeforeQuitting(std::vector<std::string>, double) override {}
};
class DroppingWorkspace final : public Workspace {
public:
    void openUrl(const std::string&, Opened opened) override {
        if (opened) opened(false);
    }
    void openSettingsApplication() override {}
};

MacSystemReaders madeUpMachine() {
    MacSystemReaders readers;
    readers.userName = [] { return std::string("parent"); };
    readers.uid = [] { return std::uint32_t{1000}; };
    readers.adminUsers = [] { return std::vector<std::string>{"parent"}; };
    readers.loadSafeguards = [] { return contracts::VantorSafeguardConfiguration{}; };
    readers.loadHandoff = [] { return std::optional<contracts::VantorSetupHandoff>(); };
    readers.lumiskFullDiskAccess = [] { return std::optional<bool>(); };
    readers.health = [](const contracts::VantorSafeguardConfiguration&) { return SystemHealthEvaluation{}; };
    readers.hasBlankPassword = [](const std::string&) { return false; };
    readers.hasSecureToken = [](const std::string&) { return false; };
    readers.chromeLumiskInstalled = [] { return false; };
    return readers;
}

// A page together with the model it shows; the page goes first.
class ScreenPage final : public QWidget {
public:
    ScreenPage() {
        model_ = std::make_unique<AppModel>(
            madeUpMachine(), AppModel::Services{.clock = clock_,
                                                .defaults = defaults_,
                                                .ui = ui_,
                                                .background = background_,
                                                .makeBeacon = [](std::string_view) { return std::make_unique<DroppingBeacon>(); },
                                                .lumiskBrowsers = [] { return std::pair{false, false}; },
                                                .hostName = "Family laptop",
                                                .timeZoneId = "Europe/Oslo",
                                                .apiUrlFromEnvironment = std::nullopt,
                                                .firstPersonUid = 1000});
        new QVBoxLayout(this);
        layout()->setContentsMargins(0, 0, 0, 0);
    }
    ~ScreenPage() override {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    }

    ScreenContext context() { return {*model_, workspace_}; }
    AppModel& model() { return *model_; }
    void show(QWidget* page) { layout()->addWidget(page); }

private:
    FixedClock clock_;
    AppUserDefaults defaults_{std::filesystem::path()};
    DroppingUi ui_;
    DroppingBackground background_;
    DroppingWorkspace workspace_;
    std::unique_ptr<AppModel> model_;
};

std::unique_ptr<QWidget> gatePage(contracts::MacSetupStartupRoute route) {
    auto page = std::make_unique<ScreenPage>();
    page->show(makeGate(route, page->context()));
    return page;
}

std::unique_ptr<QWidget> stepPage(int step) {
    auto page = std::make_unique<ScreenPage>();
    page->model().setSetupStep(step);
    page->show(new SetupWizardView(page->context(), [] {}));
    return page;
}

}  // namespace

std::vector<Scenario> screenScenarios() {
    using Kind = contracts::MacSetupStartupRoute::Kind;
    const auto handoff = contracts::VantorSetupHandoff::make("parent", 1001, "kid", 1002, true, false, "",
                                                             FixedClock().now());
    std::vector<Scenario> out{
        {QStringLiteral("gate-waiting-for-parent"), [handoff] { return gatePage({Kind::waitingForParent, handoff}); }},
        {QStringLiteral("gate-standard-account"), [] { return gatePage({Kind::needAdminSignIn, std::nullopt}); }},
    };
    for (int step = 0; step <= 8; ++step) {
        out.push_back({QStringLiteral("wizard-step-%1").arg(step), [step] { return stepPage(step); }});
    }
    return out;
}

}  // namespace norvale::app::gallery
