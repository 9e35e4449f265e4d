#include "web_filter/full_disk_access.hpp"

#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {

bool writeLumiskAccessStatus(const MonitorDiagnostics& diagnostics, const contracts::LumiskAccessStatus& status) {
    // A link in place of the log's folder would carry the file anywhere root may write.
    if (!diagnostics.openDirectory()) return false;
    const auto text = contracts::LumiskAccessStatus::makeEncoder().encode(status);
    if (!text) return false;
    const std::filesystem::path folder = diagnostics.filePath().parent_path();
    return platform::writeWholeFileAtomically(folder / contracts::LumiskAccessStatus::fileName, *text, 0644)
        .has_value();
}

}  // namespace norvale::daemon
