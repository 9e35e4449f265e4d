// The setup guide's child-accounts step with 10, 100 and 1,000 local accounts, shown in a
// scrolled window of the app's opening size on Qt's offscreen platform:
// - "model_change": the model publishes its account list with one mark flipped, and the step
//   follows it and draws the window again;
// - "keystroke": one character typed into a nickname field, which hands the text to the model,
//   whose republished list the whole step follows, and the window drawn again.
// One frame (16 ms) at 1,000 accounts is the goal for both.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "shell/workspace.hpp"
#include "wizard/child_accounts_step_view.hpp"

namespace {

namespace app = norvale::app;
namespace contracts = norvale::contracts;
namespace platform = norvale::platform;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_app_kids_step";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

class FixedClock final : public platform::WallClock {
public:
    platform::WallTime now() const override { return platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}}; }
};
class DroppingUi final : public app::UiExecutor {
public:
    void post(std::function<void()>) override {}
};
class DroppingBackground final : public app::BackgroundRunner {
public:
    void run(std::function<void()>, std::function<void()>) override {}
};
class DroppingBeacon final : public app::SetupBeaconSender {
public:
    void send(std::vector<std::string>) override {}
    void sendBeforeQuitting(std::vector<std::string>, double) override {}
};
class DroppingWorkspace final : public app::Workspace {
public:
    void openUrl(const std::string&, Opened) override {}
    void openSettingsApplication() override {}
};

std::vector<app::AccountSnapshot> accounts(int count) {
    std::vector<app::AccountSnapshot> rows{{"parent", 1000, true, false, "parent"}};
    for (int i = 0; i < count; ++i) {
        const std::string name = "child" + std::to_string(i);
        rows.push_back({name, static_cast<std::uint32_t>(1001 + i), i % 7 == 0, i % 3 == 0, name});
    }
    return rows;
}

// The step over a model of a machine with `count` accounts besides the parent's.
class KidsStepUnderBench {
public:
    explicit KidsStepUnderBench(int count) {
        application();
        app::MacSystemReaders readers;
        readers.userName = [] { return std::string("parent"); };
        readers.uid = [] { return std::uint32_t{1000}; };
        readers.adminUsers = [] { return std::vector<std::string>{"parent"}; };
        readers.loadSafeguards = [] { return contracts::VantorSafeguardConfiguration{}; };
        readers.loadHandoff = [] { return std::optional<contracts::VantorSetupHandoff>(); };
        readers.lumiskFullDiskAccess = [] { return std::optional<bool>(); };
        readers.health = [count](const contracts::VantorSafeguardConfiguration&) {
            app::SystemHealthEvaluation evaluation;
            evaluation.accounts = accounts(count);
            return evaluation;
        };
        readers.hasBlankPassword = [](const std::string&) { return false; };
        readers.hasSecureToken = [](const std::string&) { return false; };
        readers.chromeLumiskInstalled = [] { return false; };
        model_ = std::make_unique<app::AppModel>(
            std::move(readers),
            app::AppModel::Services{.clock = clock_,
                                    .defaults = defaults_,
                                    .ui = ui_,
                                    .background = background_,
                                    .makeBeacon = [](std::string_view) { return std::make_unique<DroppingBeacon>(); },
                                    .lumiskBrowsers = [] { return std::pair{false, false}; },
                                    .hostName = "Family laptop",
                                    .timeZoneId = "Europe/Oslo",
                                    .apiUrlFromEnvironment = std::nullopt,
                                    .firstPersonUid = 1000});
        window_ = std::make_unique<QScrollArea>();
        window_->setWidgetResizable(true);
        step_ = new app::ChildAccountsStepView(app::ScreenContext{*model_, workspace_});
        window_->setWidget(step_);
        window_->resize(960, 680);
        window_->show();
        settle();
    }

    app::AppModel& model() { return *model_; }
    app::ChildAccountsStepView& step() { return *step_; }

    // Lays the window out and draws what shows of it, as the next frame would.
    void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window_->viewport()->repaint();
    }

private:
    FixedClock clock_;
    app::AppUserDefaults defaults_{std::filesystem::path()};
    DroppingUi ui_;
    DroppingBackground background_;
    DroppingWorkspace workspace_;
    std::unique_ptr<app::AppModel> model_;
    std::unique_ptr<QScrollArea> window_;
    app::ChildAccountsStepView* step_ = nullptr;
};

void BM_KidsStepModelChange(benchmark::State& state) {
    KidsStepUnderBench bench(static_cast<int>(state.range(0)));
    auto rows = bench.model().accounts();
    // Flips a row in the middle, so the change is found neither first nor last.
    const std::size_t flipped = rows.size() / 2;
    for (auto _ : state) {
        rows[flipped].isChild = !rows[flipped].isChild;
        bench.model().accounts = rows;
        bench.settle();
    }
    state.SetLabel(std::to_string(bench.step().rows().size()) + " rows");
}

void BM_KidsStepNicknameKeystroke(benchmark::State& state) {
    KidsStepUnderBench bench(static_cast<int>(state.range(0)));
    QLineEdit* field = bench.step().rows().front()->nicknameField();
    field->setFocus();
    int typed = 0;
    for (auto _ : state) {
        // Typing and erasing by turns keeps the text short whatever the iteration count.
        const bool erase = typed % 2 == 1;
        QKeyEvent press(QEvent::KeyPress, erase ? Qt::Key_Backspace : Qt::Key_A, Qt::NoModifier,
                        erase ? QString() : QStringLiteral("a"));
        QCoreApplication::sendEvent(field, &press);
        bench.settle();
        ++typed;
    }
    state.SetLabel(std::to_string(bench.step().rows().size()) + " rows");
}

BENCHMARK(BM_KidsStepModelChange)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KidsStepNicknameKeystroke)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
