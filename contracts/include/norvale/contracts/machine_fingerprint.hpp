#pragma once

#include "norvale/platform/machine_identifiers.hpp"

#include <optional>
#include <string>

namespace norvale::contracts {

// One identifier of this machine, the same in every executable: HMAC-SHA-256 under a fixed
// 29-byte label of the platform UUID and the serial number, as 64 lower-case hexadecimal digits.
// Identifiers that firmware fills in as placeholders ("To Be Filled By O.E.M.", "0", ...) do not
// count.
class MachineFingerprint {
public:
    MachineFingerprint() = delete;

    // This machine's fingerprint, read and computed once per process on first use; absent when
    // no usable identifier could be read.
    static const std::optional<std::string>& current();

    // The fingerprint of a platform UUID and a serial number as read (white space around them
    // is ignored, their letter case kept); absent when neither is usable.
    static std::optional<std::string> compute(const std::optional<std::string>& guid,
                                              const std::optional<std::string>& serial);

    // The fingerprint of the identifiers a reader found: from the firmware's UUID and serial
    // number, or, when neither is usable (often unreadable except by root), from the operating
    // system's machine identifier in the UUID's place.
    static std::optional<std::string> fromIdentifiers(const norvale::platform::MachineIdentifiers& identifiers);
};

}  // namespace norvale::contracts
