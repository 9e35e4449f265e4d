#pragma once
// Carries out one admin command in a short-lived process, without starting any of the service's
// components: pairs the machine by code (recording the pairing in the safeguards file), waits for an
// earlier claim's approval, or installs a safeguards file that the setup app prepared. It works only
// as root. Every command ends in one result line "VERDICT vantor_pair=..." or
// "VERDICT vantor_safeguards=...", and once past its first checks it writes one diagnostic record.

#include <functional>
#include <memory>
#include <string>

#include "diagnostics/monitor_diagnostics.hpp"
#include "entry/pairing_run.hpp"
#include "service/running_daemon_notice.hpp"
#include "entry/vantor_admin_command.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "settings/host_environment.hpp"
#include "settings/monitoring_options.hpp"
#include "settings/remote_sync_options.hpp"

namespace norvale::daemon {

class VantorAdminRunner {
public:
    // Words of the pairing verdict that the runner itself gives; the others are the flow's.
    static constexpr std::string_view notRootWord = "not_root";
    static constexpr std::string_view noApiUrlWord = "no_api_url";
    static constexpr std::string_view settingsWriteFailedWord = "settings_write_failed";
    // The failure text of a pairing command in a build without the cloud connection.
    static constexpr std::string_view pairingUnavailable = "pairing is not available in this build";

    struct Dependencies {
        MonitoringOptions monitoring{};  // the diagnostic log and the secret stores
        RemoteSyncOptions remoteSync{};  // a pairing run starts from a copy
        std::string safeguardsPath{};    // the daemon's safeguards file: updated on pairing, replaced on install
        std::function<bool()> isRoot{};  // whether the process runs as root; required
        PairingRunFactory pairing{};     // empty: pairing is not available in this build
        double pollSeconds = 2;          // the pause between two status checks
        contracts::VantorSafeguardStore safeguards{};
        const HostEnvironment* environment = nullptr;  // required
        const platform::WallClock* clock = nullptr;    // stamps the log's lines; required
        const platform::FileSystem* files = nullptr;   // writes the log; required
        MonitorDiagnostics::ErrorSink diagnosticsErrors = MonitorDiagnostics::defaultErrorSink;
        // After a pairing, tells a daemon already running on this data root; empty: none is told.
        CredentialsChangedNotice credentialsChanged{};
    };

    explicit VantorAdminRunner(Dependencies dependencies);

    // Runs `command` to its end and returns its result; never fails.
    VantorAdminResult run(const VantorAdminCommand& command);

private:
    VantorAdminResult runPairing(const VantorAdminCommand::Pair& options, bool claim);
    VantorAdminResult installSafeguards(const std::string& sourcePath);
    bool isRoot() const;
    // The run's own diagnostic log, as the settings describe it.
    std::unique_ptr<MonitorDiagnostics> openDiagnostics() const;

    Dependencies dependencies_;
};

}  // namespace norvale::daemon
