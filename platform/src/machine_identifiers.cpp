#include "norvale/platform/machine_identifiers.hpp"

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

namespace {

// Identifiers are a few dozen bytes; anything longer is not one.
constexpr std::size_t maxIdentifierBytes = 4096;

std::optional<std::string> readIdentifier(const std::filesystem::path& path) {
    // These files belong to the kernel and to root; some systems make /etc/machine-id a link.
    auto contents = readWholeFile(path, maxIdentifierBytes, LinkPolicy::follow);
    if (!contents) return std::nullopt;
    return std::move(*contents);
}

}  // namespace

SystemMachineIdentifierReader::SystemMachineIdentifierReader(std::filesystem::path root) : root_(std::move(root)) {}

MachineIdentifiers SystemMachineIdentifierReader::read() const {
    return {
        .platformUuid = readIdentifier(root_ / "sys/class/dmi/id/product_uuid"),
        .serialNumber = readIdentifier(root_ / "sys/class/dmi/id/product_serial"),
        .machineId = readIdentifier(root_ / "etc/machine-id"),
    };
}

}  // namespace norvale::platform
