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
#include "still_model.hpp"
#include "wizard/child_accounts_step_view.hpp"

namespace {

namespace app = norvale::app;
namespace contracts = norvale::contracts;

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
    explicit KidsStepUnderBench(int count) : still_(machineWith(count)) {
        window_ = std::make_unique<QScrollArea>();
        window_->setWidgetResizable(true);
        step_ = new app::ChildAccountsStepView(still_.context());
        window_->setWidget(step_);
        window_->resize(960, 680);
        window_->show();
        settle();
    }

    app::AppModel& model() { return still_.model(); }
    app::ChildAccountsStepView& step() { return *step_; }

    // Lays the window out and draws what shows of it, as the next frame would.
    void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window_->viewport()->repaint();
    }

private:
    // The made-up machine with `count` accounts; the Qt application exists before the model.
    static app::MacSystemReaders machineWith(int count) {
        application();
        app::MacSystemReaders readers = app::still::madeUpMachine();
        readers.health = [count](const contracts::VantorSafeguardConfiguration&) {
            app::SystemHealthEvaluation evaluation;
            evaluation.accounts = accounts(count);
            return evaluation;
        };
        return readers;
    }

    app::still::StillModel still_;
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
