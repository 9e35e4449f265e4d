#pragma once
// The app's single model: everything the screens show, the start-up that decides where the app
// opens, the setup guide's step and screen key, the health refresh, and the setup beacons of the
// guide and the dashboard. It belongs to the UI thread; published fields tell their observers of
// every change.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "model/account_password_check.hpp"
#include "model/background_runner.hpp"
#include "model/browser_lumisk_profile.hpp"
#include "model/desktop_session_logout.hpp"
#include "model/file_manager_reveal.hpp"
#include "model/host_name.hpp"
#include "model/mac_system_readers.hpp"
#include "model/maximum_supervision_phase.hpp"
#include "model/pairing_claim_note.hpp"
#include "model/parent_handoff_service.hpp"
#include "model/privileged_helper_client.hpp"
#include "model/published.hpp"
#include "model/setup_beacon.hpp"
#include "model/setup_beacon_sender.hpp"
#include "model/system_health_checker.hpp"
#include "model/ui_executor.hpp"
#include "model/user_temporary_folder.hpp"
#include "norvale/contracts/lumisk_access_wait.hpp"
#include "norvale/contracts/mac_parent_handoff_logic.hpp"
#include "norvale/contracts/vantor_health_report.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/time_zone.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::app {

// The three pages of the setup guide's "whose account" step.
enum class ParentHandoffSubstep { whoseAccount, whosParent, signInAsParent };

class AppModel {
public:
    // The value of NORVALE_API_URL, taken as it is; none when it is not set.
    static std::optional<std::string> environmentApiUrl();

    // What the model uses besides the system reads; each must outlive the model.
    struct Services {
        const platform::WallClock& clock;
        AppUserDefaults& defaults;  // the claim note's store
        UiExecutor& ui;
        BackgroundRunner& background;  // the operations' waits: helper runs and tools
        // Builds the setup beacon for the service address, on its first use.
        std::function<std::unique_ptr<SetupBeaconSender>(std::string_view serviceUrl)> makeBeacon;
        // Whether Chrome and Brave carry the pinned extension.
        LumiskScreenExit::BrowserCheck lumiskBrowsers = LumiskScreenExit::managedBrowsers;
        // Hides every window of the app at once (when it quits).
        std::function<void()> hideWindows = [] {};
        // The computer's name for people; empty when it has none.
        std::string hostName = HostName::current();
        // The identifier of the current time zone.
        std::string timeZoneId = platform::currentTimeZoneIdentifier();
        // NORVALE_API_URL, when set.
        std::optional<std::string> apiUrlFromEnvironment = environmentApiUrl();
        // Accounts with a uid from here on are people (the login settings' first person uid).
        std::uint32_t firstPersonUid = platform::firstPersonUid();
        // Every change with administrator rights goes through this client.
        PrivilegedHelperClient helper{};
        // The private folder that holds the files handed to the helper (the pairing cancel file).
        std::function<std::expected<UserTemporaryFolder, TemporaryFolderError>()> temporaryFolder =
            &UserTemporaryFolder::openForCurrentUser;
        // Checks the signed-in account's own password; blocks (seconds after a wrong one), so the
        // model calls it off the UI thread.
        std::function<std::expected<bool, PasswordCheckError>(std::string_view userName, std::string_view password)>
            checkPassword = &checkAccountPassword;
        // Ends the desktop session after a hand-off; blocks, so the model calls it off the UI thread.
        std::shared_ptr<DesktopSessionLogout> sessionLogout = std::make_shared<LoginctlSessionLogout>();
        // The installed app's folder, named in a hand-off record.
        std::function<std::string()> appBundlePath = [] { return ParentHandoffService::currentAppBundlePath(); };

        // Safeguards, accounts, activation and Maximum Supervision (app_model_safeguards.cpp,
        // app_model_max_supervision.cpp).
        // Where the guide's small edits are saved at once (the system file, else the per-user copy).
        contracts::VantorSafeguardStore safeguardStore{};
        // Asks the application to end (after the product was removed).
        std::function<void()> terminate = [] {};
        // Shows the service's program in the file manager, for the Full Disk Access step.
        std::shared_ptr<FileManagerReveal> fileManager = DesktopFileManagerReveal::live();
        // The reads, clock and pauses of the Full Disk Access wait; empty ones are the standard ones.
        contracts::LumiskAccessWait::Options lumiskAccessWait{};
    };

    // What the "whose parent" page hands over: `createNew` picks the new-account fields or the
    // existing-account fields.
    struct ParentHandoffChoice {
        bool createNew = true;
        std::string newAccountName{};
        std::string newPassword{};
        std::string newConfirm{};
        bool needsCurrentAdminPassword = false;
        std::string currentAdminPassword{};
        std::optional<contracts::MacExistingAccountCandidate> chosenExisting{};
        std::string existingPassword{};
        std::string existingConfirm{};
    };

    // The address of the maker's production service, when neither the configuration nor the
    // environment names one.
    static constexpr std::string_view productionApiUrl = "https://api.norvale.com";

    AppModel(MacSystemReaders system, Services uses);
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;
    ~AppModel();

    // The model of this process from the end of its start-up; none before.
    static AppModel* current();

    const MacSystemReaders& system() const { return system_; }
    // Where the operations that wait run their work and get back to the UI thread.
    UiExecutor& ui() { return services_.ui; }
    BackgroundRunner& background() { return services_.background; }

    Published<contracts::VantorSafeguardConfiguration> safeguards;
    Published<contracts::VantorHealthReport> healthReport;
    Published<std::vector<AccountSnapshot>> accounts;
    Published<std::vector<ServiceSnapshot>> services;
    Published<std::string> statusMessage;
    // How the last direct save of the guide's small edits (child marks, web levels, the time zone)
    // failed: "Could not save the safeguard settings: <error>"; empty once a save kept the value.
    // Apart from statusMessage, so a step shows its own save and never a repair's message.
    Published<std::string> directSaveError;
    Published<std::string> enrollmentMessage;
    Published<std::string> pairingCode;
    Published<std::string> deviceName;
    Published<bool> isPairing;
    std::optional<std::filesystem::path> pairingCancelFile;
    Published<std::optional<PairingWaitScreen>> pairingWait;
    PairingClaimNote claimNote;
    std::int64_t pairingWaitRun = 0;
    Published<bool> isRemoving;
    Published<std::string> removalMessage;
    Published<bool> pairingSuccess;
    LumiskScreenExit lumiskExit;
    SetupBeacon::RemoteSettings savedRemote;
    Published<std::optional<bool>> lumiskFullDiskAccess;
    Published<std::optional<maximum_supervision::Phase>> maximumSupervisionPhase;
    Published<bool> isRestartingServiceForAccess;
    Published<bool> isActivating;
    Published<bool> activationSuccess;
    Published<std::string> activationMessage;
    Published<std::string> selectedTimeZoneId;
    Published<bool> timeZoneSuccess;
    Published<contracts::MacSetupStartupRoute> startupRoute;
    Published<std::optional<contracts::VantorSetupHandoff>> activeHandoff;
    Published<ParentHandoffSubstep> parentHandoffSubstep;
    Published<bool> isPreparingHandoff;
    Published<std::string> handoffError;
    Published<std::vector<std::string>> adminAccountNames;
    Published<bool> resumedFromParentHandoff;
    Published<bool> showWelcomeBackRecap;
    Published<bool> isCurrentUserAdmin;

    // The wizard's step, 0 to 8. Every change runs the step hook.
    int setupStep() const { return setupStep_(); }
    void setSetupStep(int step);
    void observeSetupStep(Published<int>::Observer observer, Published<int>::Alive alive = {}) {
        setupStep_.observe(std::move(observer), std::move(alive));
    }

    // Whether the setup guide counts as open; every guide beacon depends on it.
    bool setupOpen() const { return setupOpen_; }
    void setSetupOpen(bool open) { setupOpen_ = open; }

    const std::string& currentUserName() const { return currentUserName_; }
    std::uint32_t currentUserUID() const { return currentUserUID_; }
    // Accounts with a uid from here on are people (what the hand-off's account list keeps).
    std::uint32_t firstPersonUid() const { return services_.firstPersonUid; }

    void refreshHealth();
    std::string currentSetupScreenKey() const;
    bool isPaired() const;
    std::vector<AccountSnapshot> selectedChildAccounts() const;
    bool hasSelectedChildAccount() const;
    bool hasAdminChildAccount() const;
    SetupBeacon::RemoteSettings remoteSettings() const;
    // The service address that pairing uses and that the beacons are named after.
    std::string pairingApiUrl() const;
    SetupBeaconSender& beacon();

    void finishSetup();
    void leftSetup(std::string_view page);
    void homeButton(SetupBeacon::HomeButton button);
    void repairEnded(bool failed);
    void quitting();

    // Repairs, each one helper run started at once; statusMessage tells how it went.
    void runSetupRepair();
    void installDaemon();
    void installEmAgent();

    // Pairing with the service, each started at once; enrollmentMessage and pairingWait tell how it
    // went (app_model_pairing.cpp).
    void pairDevice();
    void resumePairingWait();
    void useDifferentPairingCode();
    // The parent hand-off (app_model_handoff.cpp). The ones that run the helper or check a password
    // start it and return; handoffError and the published hand-off fields tell how it went.
    void confirmCurrentAccountIsParent();
    void chooseCurrentAccountIsKids();
    void prepareParentHandoff(ParentHandoffChoice choice);
    void startOverFromHandoff();
    void promoteCurrentAccountToParent(bool needsPassword, std::string password, std::string confirmPassword);
    void logOutCurrentUser();
    void continueFromWelcomeBack();
    // Child accounts, web monitoring, the time zone, the safeguard settings, demotion, unpairing,
    // removal and activation (app_model_safeguards.cpp). The first four save at once; the others
    // start a helper run and tell their outcome in the message fields.
    void toggleChildAccount(std::string_view name);
    void setChildNickname(std::string_view name, std::string nickname);
    void setWebMonitoringLevel(std::string_view level, const AccountSnapshot& account);
    void updateTimezone(std::string identifier);
    void saveSafeguards();
    void demoteAllAdminChildren();
    void unpairDevice();
    void removeFromThisMac();
    // `done`, when given, runs on the UI thread once the activation has ended, whatever its outcome.
    void activateVantor(std::function<void()> done = {});

    // Maximum Supervision (app_model_max_supervision.cpp): activation, then the wait for the
    // service's Full Disk Access. Starts unless a flow is running; the flow runs on a thread of its
    // own and its phases reach maximumSupervisionPhase on the UI thread.
    void activateMaximumSupervision();
    // The status view's skip: the running flow ends its wait as skipped.
    void skipFullDiskAccessStep();
    void restartServiceForFullDiskAccess();

private:
    struct PendingRepair {
        SetupBeacon::HomeButton button;
        std::set<std::string> before;
    };

    void start();
    void stepChanged(int from, int to);
    void prefillKidFromHandoff(const contracts::VantorSetupHandoff& handoff);
    std::string accountCode(bool handoffLoaded) const;
    std::set<std::string> findingIds() const;
    void sendOne(std::string code);
    void runRepair(std::string verb, std::string successText);
    std::string pairingDeviceName() const;
    void publishPairedConfiguration();
    void publishAdministrators(const std::vector<std::string>& admins);
    ParentHandoffService::Context handoffContext() const;
    void refuseHandoff(const std::string& beaconPrefix, std::string message);
    void runParentHandoff(ParentHandoffService::HandoffRequest request, std::string beaconPrefix);
    void directSave();
    void installSafeguards(std::string verb, std::vector<std::string> extraArguments,
                           std::function<void(std::expected<void, HelperError>)> done);
    void publishSupervisionPhase(const maximum_supervision::Phase& phase);
    void stopMaximumSupervision();

    MacSystemReaders system_;
    Services services_;
    Published<int> setupStep_{0};
    std::unique_ptr<SetupBeaconSender> beacon_;
    bool setupOpen_ = false;
    bool checkingHandoffPassword_ = false;  // a second press waits; no progress shows for a check
    std::string currentUserName_;
    std::uint32_t currentUserUID_ = 0;
    std::optional<PendingRepair> pendingRepair_;
    // The running Maximum Supervision flow, and what its thread holds of the model: a weak hold
    // that the model lets go of when it ends.
    std::shared_ptr<struct SupervisionAnchor> supervisionAnchor_;
    std::jthread maximumSupervisionTask_;
};

}  // namespace norvale::app
