#pragma once
// Makes sure, once at the start of the service, that the data root exists and everybody can pass
// through it (0755, root's), and that its "state" directory, which holds every document the daemon
// keeps for itself, is a real directory only root can enter: owner 0, group 0, bits 0700. A link or
// a file in the state directory's place is reported and left exactly as it is.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/system_log.hpp"
#include "settings/daemon_paths.hpp"

namespace norvale::daemon {

class StateDirectorySecurityInitializer {
public:
    static constexpr mode_t dataRootMode = 0755;
    static constexpr mode_t stateMode = 0700;

    // What secure() found and did; the payload of the diagnostic event "state_directory_secured".
    struct Report {
        std::string outcome = "failed";  // "created", "already_correct", "repaired", "skipped" or "failed"
        std::string path{};              // the state directory, also when the failure concerns the data root
        std::string mode{};              // its bits read back after the changes ("0700"); empty when not read
        std::string previousMode{};      // its bits as found; empty when it did not exist
        std::optional<std::int64_t> ownerUid{};          // its owner read back; absent when not read
        std::optional<std::int64_t> previousOwnerUid{};  // its owner as found; absent when it did not exist
        std::optional<std::string> error{};              // why it failed, or the note of a skipped hardening

        bool operator==(const Report&) const = default;

        static constexpr auto describe() {
            using namespace contracts::coding;
            using R = Report;
            return record<R>(required("outcome", &R::outcome), required("path", &R::path),
                             required("mode", &R::mode), required("previousMode", &R::previousMode),
                             optional("ownerUid", &R::ownerUid), optional("previousOwnerUid", &R::previousOwnerUid),
                             optional("error", &R::error));
        }
    };

    // Logs under "state-security" to `logSink` (the default sink when null).
    explicit StateDirectorySecurityInitializer(platform::LogSink* logSink = nullptr);

    // Creates the data root when missing and sets it to 0755 (and root:root when `isRoot`); creates
    // or repairs `paths.stateDirectory` to 0700 (and root:root when `isRoot`). Never follows a link:
    // owner and mode are examined and changed through a descriptor of the entry itself. Never fails:
    // every outcome is in the report. Without root the directory keeps its owner and the outcome is
    // "skipped".
    Report secure(const DaemonPaths& paths, bool isRoot) const;

private:
    const platform::Logger logger_;
};

}  // namespace norvale::daemon
