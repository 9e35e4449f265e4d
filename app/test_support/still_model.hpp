#pragma once
// A model over a made-up machine on which nothing happens: the clock stands still, and posted
// work, background work, beacons and links are dropped. The gallery's pictures and the screens'
// benchmarks draw screens over it, so what they show is only what the test or picture set.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/app_model.hpp"
#include "shell/shell_routes.hpp"
#include "shell/workspace.hpp"

namespace norvale::app::still {

class FixedClock final : public platform::WallClock {
public:
    platform::WallTime now() const override {
        return platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}};
    }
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

class DroppingWorkspace final : public Workspace {
public:
    void openUrl(const std::string&, Opened opened) override {
        if (opened) opened(false);
    }
    void openSettingsApplication() override {}
    void revealFile(const std::filesystem::path&) override {}
};

// A parent's computer, not yet paired: the parent ("parent", `uid`) is its only administrator and
// its health check finds nothing.
inline MacSystemReaders madeUpMachine(std::uint32_t uid = 1000) {
    MacSystemReaders readers;
    readers.userName = [] { return std::string("parent"); };
    readers.uid = [uid] { return uid; };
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

// The model over `machine`, with the still clock and the dropping executors it needs.
class StillModel {
public:
    explicit StillModel(MacSystemReaders machine = madeUpMachine(), std::uint32_t firstPersonUid = 1000)
        : model_(std::make_unique<AppModel>(
              std::move(machine),
              AppModel::Services{.clock = clock_,
                                 .defaults = defaults_,
                                 .ui = ui_,
                                 .background = background_,
                                 .makeBeacon = [](std::string_view) { return std::make_unique<DroppingBeacon>(); },
                                 .lumiskBrowsers = [] { return std::pair{false, false}; },
                                 .hostName = "Family laptop",
                                 .timeZoneId = "Europe/Oslo",
                                 .apiUrlFromEnvironment = std::nullopt,
                                 .firstPersonUid = firstPersonUid})) {}

    StillModel(const StillModel&) = delete;
    StillModel& operator=(const StillModel&) = delete;

    AppModel& model() { return *model_; }
    ScreenContext context() { return {*model_, workspace_}; }

private:
    FixedClock clock_;
    AppUserDefaults defaults_{std::filesystem::path()};
    DroppingUi ui_;
    DroppingBackground background_;
    DroppingWorkspace workspace_;
    std::unique_ptr<AppModel> model_;  // last: it goes before what it uses
};

}  // namespace norvale::app::still
