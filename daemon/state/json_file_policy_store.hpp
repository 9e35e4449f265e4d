#pragma once
// The policy bundle that the cloud sync last saved, kept in one file (by default "state/policies.json"
// under the data root). The local policy loader watches the same file and installs it into the
// engine when it changes, so the last bundle reaches the engine at every start, even offline. The
// store keeps bytes and never looks inside them.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "settings/daemon_paths.hpp"

namespace norvale::daemon {

class JsonFilePolicyStore final : public RawPolicyBundleStore {
public:
    // The store of `paths.policyFile`. Touches no file.
    explicit JsonFilePolicyStore(const DaemonPaths& paths);

    const std::filesystem::path& policyFilePath() const { return policyFilePath_; }

    // The bytes last saved (an empty file gives empty bytes); none when nothing is at the path.
    // Fails with the file system's error.
    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override;

    // Replaces the file with `bundle`, empty bytes included, so that a reader finds the previous or
    // the new bundle whole; makes the missing directories. On failure the previous bundle stays.
    std::expected<void, platform::FileError> saveRawBundle(std::string_view bundle) override;

private:
    const std::filesystem::path policyFilePath_;
    std::mutex mutex_;  // one operation at a time
};

}  // namespace norvale::daemon
