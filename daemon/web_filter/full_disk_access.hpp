#pragma once
// The file that tells the setup app whether the daemon may read the children's Safari settings.

#include <filesystem>

#include "norvale/contracts/lumisk_access_status.hpp"

namespace norvale::daemon {

// Replaces "lumisk-access.json" in `folder` (the diagnostic log's folder, which is not created
// here) with `status`, readable by everyone (0644). False when it cannot be written.
bool writeLumiskAccessStatus(const std::filesystem::path& folder, const contracts::LumiskAccessStatus& status);

}  // namespace norvale::daemon
