#pragma once
// Wipes the daemon's local state when the service tells it to forget this machine, in two phases
// across a restart, so that nothing is deleted while the components that own those files run:
//   1. beginWipe, in the running daemon: clears the pairing and watch settings in the safeguards
//      file and leaves the marker "local-wipe-pending.json" in the data root; restart() then ends
//      the process and the supervisor starts it again.
//   2. completePending, first thing at the next start: when the marker is there, removes the data
//      root's "state" directory with everything in it, then the marker.
// Nothing else under the data root is touched: settings, logs, the safeguards file and the setup
// hand-off stay.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/connection/local_state_wiping.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "settings/daemon_paths.hpp"

namespace norvale::daemon {

class LocalStateWiper final : public LocalStateWiping {
public:
    // The marker's content: one JSON object with exactly these keys.
    struct Pending {
        std::string trigger{};   // "server_deleted", "command"; "unknown" for an unreadable marker
        std::string deviceId{};  // the id the service knew this machine by
        std::optional<std::string> commandId{};  // the parent's command that asked for the wipe

        bool operator==(const Pending&) const = default;

        static constexpr auto describe() {
            using namespace contracts::coding;
            using R = Pending;
            return record<R>(required("trigger", &R::trigger), required("deviceId", &R::deviceId),
                             optional("commandId", &R::commandId));
        }
    };

    // The result of phase two.
    struct Completion {
        enum class Kind {
            completed,       // the state directory (if any) and the marker are gone
            failed,          // a removal failed; `message` says which and why, the marker stays when it can
            nothingPending,  // no marker; nothing was touched
        };

        Kind kind = Kind::nothingPending;
        Pending pending{};
        std::string message{};
        // Why the marker could not be read or decoded; empty for a sound marker.
        std::string markerDamage{};

        static Completion completed(Pending pending) { return {Kind::completed, std::move(pending), {}}; }
        static Completion failed(Pending pending, std::string message) {
            return {Kind::failed, std::move(pending), std::move(message)};
        }
        static Completion nothingPending() { return {}; }

        bool operator==(const Completion&) const = default;
    };

    using RestartAction = std::function<void()>;

    // Ends the process at once with status 0, without the ordered stop, so the next start completes
    // the wipe (and counts as following an unclean stop).
    static void exitProcess();

    // The wiper of the state under `paths.dataRoot`, clearing the safeguards file at `safeguardsPath`
    // through `safeguards`. Touches no file.
    LocalStateWiper(const DaemonPaths& paths, std::string safeguardsPath, RestartAction onRestart = exitProcess,
                    contracts::VantorSafeguardStore safeguards = contracts::VantorSafeguardStore());

    // Phase one. Loads the safeguards (defaults when unreadable), clears the pairing and watch
    // settings (remote switch, parent e-mail, device name and id, enrollment code, watched accounts,
    // both web-monitoring maps) keeping every safeguard switch, the time zone, the service address
    // and the set-up flag, and installs the result; then replaces the marker with {trigger,
    // deviceId, commandId}. Fails with the first step's error: a failed install writes no marker.
    std::expected<void, LocalWipeError> beginWipe(std::string_view trigger, std::string_view deviceId,
                                                  std::optional<std::string> commandId) override;

    // Runs the restart action.
    void restart() override;

    // Phase two, for the state under `paths.dataRoot`. Never fails: only a missing marker is nothing
    // pending; a marker that is too large, not a regular file, unreadable or not decodable still
    // wipes, as trigger "unknown", and says why in `markerDamage`. Links are removed as links, never
    // followed.
    static Completion completePending(const DaemonPaths& paths);

private:
    const std::filesystem::path markerFile_;
    const std::string safeguardsPath_;
    const RestartAction onRestart_;
    const contracts::VantorSafeguardStore safeguards_;
};

}  // namespace norvale::daemon
