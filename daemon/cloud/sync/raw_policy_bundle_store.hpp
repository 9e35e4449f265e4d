#pragma once
// Where the cloud sync keeps the last policy bundle it was given, as raw bytes: it saves a changed
// bundle downloaded from the service, and loads, edits and saves it for a parent's override.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {

class RawPolicyBundleStore {
public:
    virtual ~RawPolicyBundleStore() = default;

    // The bytes last saved; none when there is no bundle. Fails when a bundle is there but cannot be read.
    virtual std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() = 0;

    // Replaces the stored bundle with `bundle` (empty bytes included). On failure the previous bundle stays.
    virtual std::expected<void, platform::FileError> saveRawBundle(std::string_view bundle) = 0;
};

}  // namespace norvale::daemon
