#pragma once
// Test support: an app model over a machine of the test's own (fake readers whose answers the test
// sets), with the real privileged helper client over fake sudo, pkexec and helper scripts, a
// private temporary folder, and the setup beacons recorded in their order. The helper changes the
// machine's installed safeguards file as the real one does, and the model reads that file once it
// exists. The test chooses how background work runs (held runs, or real threads under Qt). Any
// reader can be held: its calls then block until the test releases it, so a test can look at what
// the app shows while a read is in flight.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fake_helper_programs.hpp"
#include "model/app_model.hpp"
#include "model/blank_password_check.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app::testing {

// The configuration of a Mac that pairing has just connected.
inline contracts::VantorSafeguardConfiguration pairedAs(std::string deviceId) {
    contracts::VantorSafeguardConfiguration configuration;
    configuration.remoteEnabled = true;
    configuration.remoteDeviceId = std::move(deviceId);
    configuration.remoteApiBaseUrl = "https://family.example";
    return configuration;
}

// The model's readers of the machine, by name, for holding one.
enum class Reader {
    userName,
    uid,
    adminUsers,
    loadSafeguards,
    loadHandoff,
    lumiskFullDiskAccess,
    health,
    hasBlankPassword,
    hasSecureToken,
    chromeLumiskInstalled,
};

// Which readers are held. A call of a held reader blocks, on whatever thread makes it, until the
// test releases that reader; calls of the others go straight through. Safe from any thread.
class ReaderHolds {
public:
    ReaderHolds() = default;
    ReaderHolds(const ReaderHolds&) = delete;
    ReaderHolds& operator=(const ReaderHolds&) = delete;
    // Lets every blocked call go, so no reader outlives the world blocked.
    ~ReaderHolds() { releaseAll(); }

    void hold(Reader reader) {
        const std::lock_guard lock(mutex_);
        held_[reader] = true;
    }
    // Lets the blocked calls of `reader` return, and later calls through.
    void release(Reader reader) {
        {
            const std::lock_guard lock(mutex_);
            held_[reader] = false;
        }
        changed_.notify_all();
    }
    void releaseAll() {
        {
            const std::lock_guard lock(mutex_);
            held_.clear();
        }
        changed_.notify_all();
    }
    // How many calls of `reader` are blocked now; a test waits for this to become 1 before it looks.
    std::size_t blocked(Reader reader) const {
        const std::lock_guard lock(mutex_);
        const auto found = blocked_.find(reader);
        return found == blocked_.end() ? 0 : found->second;
    }

    // Called at the start of every reader: returns at once unless `reader` is held.
    void pass(Reader reader) {
        std::unique_lock lock(mutex_);
        if (!isHeld(reader)) return;
        ++blocked_[reader];
        changed_.wait(lock, [&] { return !isHeld(reader); });
        --blocked_[reader];
    }

private:
    bool isHeld(Reader reader) const {
        const auto found = held_.find(reader);
        return found != held_.end() && found->second;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Reader, bool> held_;
    std::map<Reader, std::size_t> blocked_;
};

class ModelWorld {
public:
    using Codes = std::vector<std::string>;

    // What the fake readers answer; change it at any time, the model reads it on its next read.
    // `safeguards` stands for the installed file until the helper has written one.
    struct Machine {
        std::string userName = "alice";
        std::uint32_t uid = 1000;
        std::vector<std::string> admins{"root", "alice"};
        contracts::VantorSafeguardConfiguration safeguards{};
        std::optional<contracts::VantorSetupHandoff> handoff{};
        std::optional<bool> fullDiskAccess{};
        std::vector<std::string> findings{};
        std::vector<AccountSnapshot> accounts{};
        std::vector<ServiceSnapshot> services{};
        std::set<std::string> blankPasswordAccounts{};
        std::set<std::string> secureTokenAccounts{};
        bool chromeLumiskInstalled = false;
        int healthReads = 0;
        // The accounts' passwords as the password check knows them; an account not listed has none
        // that checks.
        std::map<std::string, std::string> passwords{};
        int passwordChecks = 0;
        int logouts = 0;  // desktop sessions ended
    };

    ModelWorld() { std::filesystem::create_directory(temporaryBase()); }

    platform::testing::TemporaryFolder folder;
    platform::testing::FakeWallClock clock{contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}}};
    AppUserDefaults defaults{folder / "user-defaults.json"};
    FakeHelperPrograms helperPrograms;
    Machine machine;
    ReaderHolds holds;
    std::vector<Codes> beacons;
    std::string hostName = "Family laptop";
    std::function<void()> hideWindows = [] {};

    // Where the guide's direct saves go: a system file and a per-user copy inside the test's folder.
    contracts::VantorSafeguardStore::Locations safeguardLocations{
        .systemFile = (folder / "system" / "vantor-safeguards.json").string(),
        .userFile = folder / "user" / "vantor-safeguards.json"};
    // How often the model asked the application to end.
    int terminations = 0;
    // The files the model showed in the file manager, in order (from any thread).
    class RevealRecorder final : public FileManagerReveal {
    public:
        void showItem(const std::filesystem::path& item, std::stop_token) override {
            const std::lock_guard lock(mutex_);
            shown_.push_back(item);
        }
        std::vector<std::filesystem::path> shown() const {
            const std::lock_guard lock(mutex_);
            return shown_;
        }

    private:
        mutable std::mutex mutex_;
        std::vector<std::filesystem::path> shown_;
    };
    std::shared_ptr<RevealRecorder> fileManager = std::make_shared<RevealRecorder>();
    // What the model shows files through: the recorder above, unless a test sets a reveal of its own.
    std::shared_ptr<FileManagerReveal> reveal{};
    // The Full Disk Access wait's reads, clock and pauses; a test of the flow sets its own.
    contracts::LumiskAccessWait::Options lumiskAccessWait{};
    // How often the leaving page was opened.
    int leavingSurveys = 0;
    // When set, whether an account has a blank password is read as on a real machine: the app's
    // own check over this reader of password modes (an accounts service on a bus of the test's),
    // not from machine.blankPasswordAccounts.
    std::shared_ptr<const platform::PasswordModeReader> passwordModes{};

    // The machine's installed safeguards file, once the helper has written it.
    std::filesystem::path installedSafeguards() const { return folder / "installed-safeguards.json"; }
    // The device id a pairing the helper accepts writes into the installed file.
    static constexpr std::string_view pairedDeviceId = "dev-paired";
    // From here on the helper's successful runs change the installed safeguards file as the real
    // script does: an accepted "pair" writes the paired configuration, "activate" and
    // "install-safeguards" install the file they are handed.
    void helperActsOnSafeguardsFile() const {
        helperPrograms.actsOnSafeguardsFile(installedSafeguards(),
                                            *contracts::VantorSafeguardStore::encode(pairedAs(std::string(pairedDeviceId))));
    }
    // Makes the helper answer "pair" as the service accepting the code, and act on the file.
    void helperPairs() const {
        helperActsOnSafeguardsFile();
        helperPrograms.helperAnswers("pair", "VERDICT vantor_pair=paired(" + std::string(pairedDeviceId) + ")\n");
    }

    // Where the model's private folder for helper files goes.
    std::filesystem::path temporaryBase() const { return folder / "run"; }
    // The model's private folder itself, once the model has used it (a path where nothing is before).
    std::filesystem::path privateFolder() const {
        return UserTemporaryFolder::madeUnder(temporaryBase()).value_or(temporaryBase() / "no-private-folder-yet");
    }

    std::unique_ptr<AppModel> makeModel(UiExecutor& ui, BackgroundRunner& background) {
        AppModel::Services uses{.clock = clock,
                                .defaults = defaults,
                                .ui = ui,
                                .background = background,
                                .makeBeacon = [this](std::string_view) { return std::make_unique<Recorder>(beacons, leavingSurveys); },
                                .lumiskBrowsers = [] { return std::pair{false, false}; },
                                .hideWindows = hideWindows,
                                .hostName = hostName,
                                .timeZoneId = "Europe/Oslo",
                                .apiUrlFromEnvironment = std::nullopt,
                                .firstPersonUid = 1000,
                                .helper = PrivilegedHelperClient(helperPrograms.programs()),
                                .temporaryFolder = [this] { return UserTemporaryFolder::open(temporaryBase()); },
                                .checkPassword = [this](std::string_view user, std::string_view password)
                                    -> std::expected<bool, PasswordCheckError> {
                                    ++machine.passwordChecks;
                                    const auto known = machine.passwords.find(std::string(user));
                                    return known != machine.passwords.end() && known->second == password;
                                },
                                .sessionLogout = std::make_shared<CountingLogout>(machine.logouts),
                                .appBundlePath = [] { return std::string("/opt/Norvale Vantor.app"); },
                                .safeguardStore = contracts::VantorSafeguardStore(safeguardLocations),
                                .terminate = [this] { ++terminations; },
                                .fileManager = reveal ? reveal : fileManager,
                                .lumiskAccessWait = lumiskAccessWait};
        auto model = std::make_unique<AppModel>(readers(), std::move(uses));
        beacons.clear();
        return model;
    }

    // Beacons sent since the last call, and forgets them.
    std::vector<Codes> takeBeacons() { return std::exchange(beacons, {}); }

private:
    class CountingLogout final : public DesktopSessionLogout {
    public:
        explicit CountingLogout(int& count) : count_(count) {}
        void logOut() override { ++count_; }

    private:
        int& count_;
    };

    class Recorder final : public SetupBeaconSender {
    public:
        Recorder(std::vector<Codes>& sent, int& leavingSurveys) : sent_(sent), leavingSurveys_(leavingSurveys) {}
        void send(Codes codes) override { sent_.push_back(std::move(codes)); }
        void sendBeforeQuitting(Codes codes, double) override { sent_.push_back(std::move(codes)); }
        void openLeavingSurvey(double) override { ++leavingSurveys_; }

    private:
        std::vector<Codes>& sent_;
        int& leavingSurveys_;
    };

    MacSystemReaders readers() {
        MacSystemReaders readers;
        readers.userName = [this] { holds.pass(Reader::userName); return machine.userName; };
        readers.uid = [this] { holds.pass(Reader::uid); return machine.uid; };
        readers.adminUsers = [this] { holds.pass(Reader::adminUsers); return machine.admins; };
        readers.loadSafeguards = [this] {
            holds.pass(Reader::loadSafeguards);
            std::error_code missing;
            if (!std::filesystem::exists(installedSafeguards(), missing)) return machine.safeguards;
            const auto installed =
                contracts::VantorSafeguardStore::decode(platform::testing::TemporaryFolder::read(installedSafeguards()));
            return installed.value_or(machine.safeguards);
        };
        readers.loadHandoff = [this] { holds.pass(Reader::loadHandoff); return machine.handoff; };
        readers.lumiskFullDiskAccess = [this] { holds.pass(Reader::lumiskFullDiskAccess); return machine.fullDiskAccess; };
        readers.health = [this](const contracts::VantorSafeguardConfiguration&) {
            holds.pass(Reader::health);
            ++machine.healthReads;
            SystemHealthEvaluation evaluation;
            evaluation.report.generatedAt = clock.now();
            for (const auto& id : machine.findings) {
                contracts::VantorHealthFinding finding;
                finding.id = id;
                evaluation.report.findings.push_back(std::move(finding));
            }
            evaluation.accounts = machine.accounts;
            evaluation.services = machine.services;
            return evaluation;
        };
        readers.hasBlankPassword = [this](const std::string& name) {
            holds.pass(Reader::hasBlankPassword);
            if (passwordModes) return app::hasBlankPassword(*passwordModes, name);
            return machine.blankPasswordAccounts.contains(name);
        };
        readers.hasSecureToken = [this](const std::string& name) {
            holds.pass(Reader::hasSecureToken);
            return machine.secureTokenAccounts.contains(name);
        };
        readers.chromeLumiskInstalled = [this] { holds.pass(Reader::chromeLumiskInstalled); return machine.chromeLumiskInstalled; };
        return readers;
    }
};

}  // namespace norvale::app::testing
