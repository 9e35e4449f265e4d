#include "state/local_state_wiper.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cloud/sync/safeguards_file.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/tree_removal.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::KeyForm;
using contracts::coding::Style;

constexpr Style markerStyle{.keys = KeyForm::fieldName};
constexpr std::size_t maxMarkerBytes = 64 * 1024;
// Only the daemon reads the marker; it names the device.
constexpr mode_t markerMode = 0600;

}  // namespace

void LocalStateWiper::exitProcess() {
    std::fflush(nullptr);
    // Not exit(): the process's other threads are still running, and static objects must not be
    // destroyed under them.
    std::_Exit(0);
}

LocalStateWiper::LocalStateWiper(const DaemonPaths& paths, std::string safeguardsPath, RestartAction onRestart,
                                 contracts::VantorSafeguardStore safeguards)
    : markerFile_(paths.localWipeMarker),
      safeguardsPath_(std::move(safeguardsPath)),
      onRestart_(std::move(onRestart)),
      safeguards_(std::move(safeguards)) {}

std::expected<void, LocalWipeError> LocalStateWiper::beginWipe(std::string_view trigger, std::string_view deviceId,
                                                              std::optional<std::string> commandId) {
    // Under the lock of every daemon rewrite of this file, so no store's edit lands in between.
    std::unique_lock safeguardsRewrite(SafeguardsFile::rewriteLock());
    contracts::VantorSafeguardConfiguration configuration = safeguards_.load(safeguardsPath_);
    configuration.remoteEnabled = false;
    configuration.remoteParentEmail.clear();
    configuration.remoteDeviceName.clear();
    configuration.remoteDeviceId.clear();
    configuration.enrollmentCode.clear();
    configuration.watchedAccountUids.clear();
    configuration.childWebMonitoring.reset();
    configuration.serverWebMonitoring.reset();
    if (auto installed = safeguards_.install(configuration, safeguardsPath_); !installed) {
        return std::unexpected(LocalWipeError{std::move(installed.error().code), std::move(installed.error().message)});
    }
    safeguardsRewrite.unlock();

    const Pending pending{std::string(trigger), std::string(deviceId), std::move(commandId)};
    auto text = contracts::coding::Encoder(markerStyle).encode(pending);
    if (!text) return std::unexpected(LocalWipeError{"encode_failed", text.error().message});
    if (auto written = platform::writeWholeFileAtomically(markerFile_, *text, markerMode); !written) {
        return std::unexpected(LocalWipeError{std::move(written.error().code), std::move(written.error().message)});
    }
    return {};
}

void LocalStateWiper::restart() {
    if (onRestart_) onRestart_();
}

LocalStateWiper::Completion LocalStateWiper::completePending(const DaemonPaths& paths) {
    // The service asked for the wipe; a marker that is there but damaged (too large, not a regular
    // file, unreadable, not decodable) must not keep the old pairing alive, so it wipes as "unknown".
    const auto text = platform::readWholeFile(paths.localWipeMarker, maxMarkerBytes);
    if (!text && text.error().code == "not_found") return Completion::nothingPending();

    Pending pending{.trigger = "unknown", .deviceId = ""};
    std::string damage;
    if (!text) {
        damage = text.error().message;
    } else if (auto decoded = contracts::coding::Decoder(markerStyle).decode<Pending>(*text)) {
        pending = std::move(*decoded);
    } else {
        damage = paths.localWipeMarker.string() + " does not decode: " + decoded.error().message;
    }

    auto finish = [&](Completion completion) {
        completion.markerDamage = std::move(damage);
        return completion;
    };
    if (auto removed = platform::removeTree(paths.stateDirectory); !removed) {
        return finish(Completion::failed(std::move(pending), removed.error().message));
    }
    // Whatever stands in the marker's place (a folder, a pipe, a link) goes, not what a link names,
    // so a damaged marker cannot wipe the state again at every start.
    if (auto removed = platform::removeTree(paths.localWipeMarker); !removed) {
        return finish(Completion::failed(std::move(pending), removed.error().message));
    }
    return finish(Completion::completed(std::move(pending)));
}

}  // namespace norvale::daemon
