#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norvale::platform {

// The machine's identifiers, each exactly as read (surrounding white space included), or absent
// when it could not be read.
struct MachineIdentifiers {
    std::optional<std::string> platformUuid;  // firmware's product UUID
    std::optional<std::string> serialNumber;  // firmware's product serial number
    std::optional<std::string> machineId;     // the operating system's installation identifier
};

class MachineIdentifierReader {
public:
    virtual ~MachineIdentifierReader() = default;
    // Reads every identifier that is readable now; never fails.
    virtual MachineIdentifiers read() const = 0;
};

// Reads "/sys/class/dmi/id/product_uuid", "/sys/class/dmi/id/product_serial" (both readable by
// root only on most machines) and "/etc/machine-id".
class SystemMachineIdentifierReader final : public MachineIdentifierReader {
public:
    // `root` stands in for "/" (tests point it at a folder of their own).
    explicit SystemMachineIdentifierReader(std::filesystem::path root = "/");

    MachineIdentifiers read() const override;

private:
    std::filesystem::path root_;
};

}  // namespace norvale::platform
