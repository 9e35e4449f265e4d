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

namespace {

using namespace norvale::app;
namespace contracts = norvale::contracts;
namespace platform = norvale::platform;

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

class FixedClock final : public platform::WallClock {
public:
    platform::WallTime now() const override { return platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}}; }
};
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

MacSystemReaders quietMachine() {
    MacSystemReaders readers;
    readers.userName = [] { return std::string("parent"); };
    readers.uid = [] { return std::uint32_t{501}; };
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

struct QuietModel {
    FixedClock clock;
    AppUserDefaults defaults{std::filesystem::path()};
    DroppingUi ui;
    DroppingBackground background;
    AppModel model{quietMachine(), AppModel::Services{.clock = clock,
                                                      .defaults = defaults,
                                                      .ui = ui,
                                                      .background = background,
                                                      .makeBeacon = [](std::string_view) { return std::make_unique<DroppingBeacon>(); },
                                                      .lumiskBrowsers = [] { return std::pair{false, false}; },
                                                      .hostName = "Family laptop",
                                                      .timeZoneId = "Europe/Oslo",
                                                      .apiUrlFromEnvironment = std::nullopt,
                                                      .firstPersonUid = 500}};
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

void BM_FindingsPageRedrawAfterChange(benchmark::State& state) {
    application();
    QuietModel quiet;
    quiet.model.healthReport = reportOf(rows, 0);
    FindingsView page(quiet.model);
    page.resize(960, 680);
    QImage canvas(960, 680, QImage::Format_ARGB32);
    draw(page, canvas);
    int generation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto next = reportOf(rows, ++generation);
        state.ResumeTiming();
        quiet.model.healthReport = std::move(next);
        draw(page, canvas);
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_FindingsPageRedrawAfterChange)->Unit(benchmark::kMillisecond);

void BM_AccountsPageRedrawAfterChange(benchmark::State& state) {
    application();
    QuietModel quiet;
    quiet.model.accounts = accountsOf(rows, 0);
    AccountsView page(quiet.model);
    page.resize(960, 680);
    QImage canvas(960, 680, QImage::Format_ARGB32);
    draw(page, canvas);
    int generation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto next = accountsOf(rows, ++generation);
        state.ResumeTiming();
        quiet.model.accounts = std::move(next);
        draw(page, canvas);
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_AccountsPageRedrawAfterChange)->Unit(benchmark::kMillisecond);

}  // namespace
