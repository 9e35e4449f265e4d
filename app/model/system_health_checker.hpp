#pragma once
// The app's own check of the installation, made without asking the daemon: whether systemd has
// the daemon's unit and the session agent runs, whether the installed files and folders are there,
// whether the companion socket takes a connection, whether the unit file brings the daemon back
// after a reboot, and who the local accounts and administrators are. Every probe answers; one
// that cannot be made gives the unhealthy or empty answer, and no error reaches the caller.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/local_user_database.hpp"
#include "norvale/contracts/vantor_health_report.hpp"
#include "norvale/contracts/vantor_safeguard_configuration.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::app {

// One row of the accounts page; `name` is the row's identity.
struct AccountSnapshot {
    std::string name;
    std::uint32_t uid = 0;
    bool isAdmin = false;
    bool isChild = false;        // editable on the page
    std::string childNickname;  // editable on the page

    bool operator==(const AccountSnapshot&) const = default;
};

// One row of the services page.
struct ServiceSnapshot {
    std::string name;
    bool isLoaded = false;
    bool isRunning = false;
    std::string path;

    bool operator==(const ServiceSnapshot&) const = default;
};

struct SystemHealthEvaluation {
    contracts::VantorHealthReport report;
    std::vector<AccountSnapshot> accounts;
    std::vector<ServiceSnapshot> services;  // the daemon's row, then the agent's
};

// Where the checker looks. Every path it reads (the installed files, the account files, the proc
// file system, systemd's run folder, the unit file and systemctl itself) lies at its usual place
// below `root`, so tests build the machine as a fixture tree.
struct SystemHealthEnvironment {
    std::filesystem::path root = "/";
    std::uint32_t userId = ::getuid();          // the app's user, whose agent is looked for
    std::chrono::milliseconds toolLimit{5000};  // a tool still running then counts as a failed probe
};

class SystemHealthChecker {
public:
    static constexpr std::string_view daemonUnitName = "com.norvale.vantor.mr.service";
    static constexpr std::string_view daemonUnitFile = "/etc/systemd/system/com.norvale.vantor.mr.service";
    static constexpr std::string_view systemctlProgram = "/usr/bin/systemctl";
    static constexpr std::string_view systemdRunFolder = "/run/systemd/system";  // there while systemd runs

    // `clock` must outlive the checker.
    explicit SystemHealthChecker(const platform::WallClock& clock, SystemHealthEnvironment environment = {});

    // The report with its findings in their fixed order, the account rows and the service rows.
    SystemHealthEvaluation evaluate(const contracts::VantorSafeguardConfiguration& safeguards) const;

    // The names of the administrators (see administratorNames), unfiltered.
    std::vector<std::string> adminUsers() const;

    // The person accounts without system-like names ("_...", "daemon", "nobody", "root"), each
    // marked as administrator or watched child.
    std::vector<AccountSnapshot> fetchLocalAccounts(const contracts::VantorSafeguardConfiguration& safeguards) const;

    // The findings that only tamper proofing asks for, in their fixed order.
    std::vector<contracts::VantorHealthFinding> evaluateTamperSignals() const;

    // systemd knows the daemon's unit and it is enabled or active (one bounded `systemctl show`);
    // without a running systemd, a root process runs the service binary.
    bool daemonLoaded() const;
    // A root process runs the service binary.
    bool daemonProcessRunning() const;
    // A process of this user runs the agent binary.
    bool agentRunning() const;

private:
    std::filesystem::path below(std::string_view absolute) const;
    bool exists(std::string_view absolute) const;
    bool processRuns(std::string_view absoluteProgram, std::uint32_t uid) const;

    const platform::WallClock& clock_;
    SystemHealthEnvironment environment_;
};

}  // namespace norvale::app
