#include "norvale/contracts/lumisk_access_status.hpp"

#include "norvale/platform/whole_file.hpp"

namespace norvale::contracts {

std::optional<LumiskAccessStatus> LumiskAccessStatus::read(const std::filesystem::path& path) {
    const auto text = platform::readWholeFile(path, 64 * 1024);
    if (!text) return std::nullopt;
    auto status = makeDecoder().decode<LumiskAccessStatus>(*text);
    if (!status) return std::nullopt;
    return *status;
}

}  // namespace norvale::contracts
