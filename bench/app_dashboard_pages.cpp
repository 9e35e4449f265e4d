// The dashboard's long pages: the findings list and the accounts table with 1,000 rows each, timed
// from one change of the model to the page drawn again (goal: well under 100 ms a change).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "dashboard/accounts_view.hpp"
#include "dashboard/findings_view.hpp"
#include "model/app_model.hpp"
#include "still_model.hpp"

namespace {

using namespace norvale::app;
namespace contracts = norvale::contracts;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_app_dashboard_pages";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The dashboard's model (setup finished) over a made-up machine.
struct QuietModel {
    still::StillModel still{still::madeUpMachine(501), 500};
    AppModel& model = still.model();
};

constexpr int rows = 1000;

contracts::VantorHealthReport reportOf(int rowCount, int generation) {
    contracts::VantorHealthReport report;
    for (int i = 0; i < rowCount; ++i) {
        report.findings.push_back({.id = "finding-" + std::to_string(i),
                                   .severity = i % 3 == 0 ? "critical" : "warning",
                                   .title = "Finding " + std::to_string(i) + " of generation " + std::to_string(generation),
                                   .detail = "What the health check saw on this computer, in a sentence of some length.",
                                   .repairAction = std::nullopt});
    }
    return report;
}

std::vector<AccountSnapshot> accountsOf(int rowCount, int generation) {
    std::vector<AccountSnapshot> accounts;
    for (int i = 0; i < rowCount; ++i) {
        const std::string name = "user" + std::to_string(i) + "-" + std::to_string(generation);
        accounts.push_back({.name = name, .uid = static_cast<std::uint32_t>(500 + i), .isAdmin = i % 7 == 0,
                            .isChild = false, .childNickname = name});
    }
    return accounts;
}

// Draws the page as the window would, so the change is measured up to pixels.
void draw(QWidget& page, QImage& canvas) { page.render(&canvas); }

// A page of `rows` rows over the model's `field`, redrawn after each new value that `make` gives.
template <class Page, class Value, class Make>
void redrawAfterChange(benchmark::State& state, Published<Value> AppModel::*field, Make make) {
    application();
    QuietModel quiet;
    Published<Value>& published = quiet.model.*field;
    published = make(rows, 0);
    Page page(quiet.model);
    page.resize(960, 680);
    QImage canvas(960, 680, QImage::Format_ARGB32);
    draw(page, canvas);
    int generation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto next = make(rows, ++generation);
        state.ResumeTiming();
        published = std::move(next);
        draw(page, canvas);
    }
    state.counters["rows"] = rows;
}

void BM_FindingsPageRedrawAfterChange(benchmark::State& state) {
    redrawAfterChange<FindingsView>(state, &AppModel::healthReport, reportOf);
}
BENCHMARK(BM_FindingsPageRedrawAfterChange)->Unit(benchmark::kMillisecond);

void BM_AccountsPageRedrawAfterChange(benchmark::State& state) {
    redrawAfterChange<AccountsView>(state, &AppModel::accounts, accountsOf);
}
BENCHMARK(BM_AccountsPageRedrawAfterChange)->Unit(benchmark::kMillisecond);

}  // namespace
