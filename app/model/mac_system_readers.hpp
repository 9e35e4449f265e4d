#pragma once
// The ten reads through which the app model sees the machine. A test injects its own; `live`
// reads the real machine. Each may be called from any thread, and none fails: a read that cannot be
// made gives its empty form (the default configuration, no hand-off, empty lists, false, none).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/system_health_checker.hpp"
#include "norvale/contracts/vantor_safeguard_configuration.hpp"
#include "norvale/contracts/vantor_setup_handoff.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::app {

struct MacSystemReaders {
    std::function<std::string()> userName;
    std::function<std::uint32_t()> uid;
    std::function<std::vector<std::string>()> adminUsers;
    std::function<contracts::VantorSafeguardConfiguration()> loadSafeguards;
    std::function<std::optional<contracts::VantorSetupHandoff>()> loadHandoff;
    std::function<std::optional<bool>()> lumiskFullDiskAccess;
    std::function<SystemHealthEvaluation(const contracts::VantorSafeguardConfiguration&)> health;
    std::function<bool(const std::string& userName)> hasBlankPassword;
    std::function<bool(const std::string& userName)> hasSecureToken;
    std::function<bool()> chromeLumiskInstalled;

    // The readers of this machine. `clock` dates the health report and decides whether a hand-off
    // is still active; it must outlive the readers.
    static MacSystemReaders live(const platform::WallClock& clock);
};

}  // namespace norvale::app
