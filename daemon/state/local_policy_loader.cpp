#include "state/local_policy_loader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "diagnostics/log_categories.hpp"
#include "norvale/platform/whole_file.hpp"
#include "state/state_file.hpp"

namespace norvale::daemon {
namespace {

}  // namespace

LocalPolicyLoader::LocalPolicyLoader(std::filesystem::path bundleFile, PolicyBundleInstalling& installer,
                                     platform::LogSink* logSink)
    : bundleFile_(std::move(bundleFile)), installer_(installer), logger_(daemonLogger(LogCategory::policyLoader, logSink)) {}

LocalPolicyReloadOutcome LocalPolicyLoader::reloadIfChanged() {
    std::lock_guard guard(mutex_);

    struct stat info {};
    if (::lstat(bundleFile_.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            lastFingerprint_.reset();
            return LocalPolicyReloadOutcome::absent();
        }
        return LocalPolicyReloadOutcome::failed("stat failed: " + bundleFile_.string() + ": " + std::strerror(error));
    }
    const Fingerprint fingerprint{
        .size = static_cast<std::int64_t>(info.st_size),
        .modified = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)};
    if (lastFingerprint_ == fingerprint) return LocalPolicyReloadOutcome::unchanged();

    // A link is not followed: the bundle decides what a child may run.
    auto bundle = platform::readWholeFile(bundleFile_, maxStateFileBytes);
    if (!bundle) {
        if (bundle.error().code == "not_found") {  // removed since it was examined
            lastFingerprint_.reset();
            return LocalPolicyReloadOutcome::absent();
        }
        return LocalPolicyReloadOutcome::failed("read failed: " + bundle.error().message);
    }

    if (const auto installed = installer_.installPolicyBundle(*bundle); !installed) {
        logger_.error("Local policy install failed: " + installed.error().message);
        return LocalPolicyReloadOutcome::failed("install failed: " + installed.error().message);
    }
    lastFingerprint_ = fingerprint;
    logger_.info("Installed local policy bundle (" + std::to_string(bundle->size()) + " bytes) from " +
                 bundleFile_.string());
    return LocalPolicyReloadOutcome::installed();
}

}  // namespace norvale::daemon
