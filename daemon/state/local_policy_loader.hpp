#pragma once
// Installs the policy bundle file that lies on disk into the policy engine: at start, and again
// whenever the file changes, so the last bundle the cloud sync saved reaches the engine even
// without a connection. Whether the file changed is decided cheaply from its size and modification
// time, without reading it; the file is read and installed only then.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "norvale/platform/system_log.hpp"
#include "policy_host/policy_bundle_installing.hpp"

namespace norvale::daemon {

// The answer of one reload.
struct LocalPolicyReloadOutcome {
    enum class Kind {
        installed,  // the file was read and the engine accepted it
        unchanged,  // the file looks as it did at the last install; nothing was read
        absent,     // no file is there
        failed,     // see `failure`: "stat failed: ", "read failed: " or "install failed: " and the error
    };

    Kind kind = Kind::absent;
    std::string failure{};  // only for `failed`

    static LocalPolicyReloadOutcome installed() { return {Kind::installed, {}}; }
    static LocalPolicyReloadOutcome unchanged() { return {Kind::unchanged, {}}; }
    static LocalPolicyReloadOutcome absent() { return {Kind::absent, {}}; }
    static LocalPolicyReloadOutcome failed(std::string text) { return {Kind::failed, std::move(text)}; }

    bool operator==(const LocalPolicyReloadOutcome&) const = default;
};

class LocalPolicyLoader {
public:
    // Loads `bundleFile` into `installer`, which must outlive the loader; logs under "policy-loader"
    // to `logSink` (the default sink when null). Touches no file.
    LocalPolicyLoader(std::filesystem::path bundleFile, PolicyBundleInstalling& installer,
                      platform::LogSink* logSink = nullptr);

    const std::filesystem::path& bundleFile() const { return bundleFile_; }

    // Installs the file when it is there and its size or modification time differs from the last
    // successful install's. Never fails: a failure is an outcome, and leaves the last install's
    // fingerprint, so the same file is tried again next time. A file that disappears is installed
    // again when it comes back, even unchanged. Logs a successful install and a refused bundle.
    LocalPolicyReloadOutcome reloadIfChanged();

private:
    struct Fingerprint {
        std::int64_t size = -1;
        std::chrono::nanoseconds modified{};  // since 1970
        bool operator==(const Fingerprint&) const = default;
    };

    const std::filesystem::path bundleFile_;
    PolicyBundleInstalling& installer_;
    const platform::Logger logger_;
    std::mutex mutex_;  // one reload at a time
    std::optional<Fingerprint> lastFingerprint_;
};

}  // namespace norvale::daemon
