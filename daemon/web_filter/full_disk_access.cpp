#include "web_filter/full_disk_access.hpp"

#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {

bool writeLumiskAccessStatus(const std::filesystem::path& folder, const contracts::LumiskAccessStatus& status) {
    const auto text = contracts::LumiskAccessStatus::makeEncoder().encode(status);
    if (!text) return false;
    return platform::writeWholeFileAtomically(folder / contracts::LumiskAccessStatus::fileName, *text, 0644)
        .has_value();
}

}  // namespace norvale::daemon
