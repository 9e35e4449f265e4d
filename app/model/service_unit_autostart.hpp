#pragma once
// Whether a systemd service unit file makes its service come back by itself: started at boot (an
// [Install] section with WantedBy=) or restarted when it ends (a Restart= other than "no").

#include <filesystem>
#include <optional>
#include <string_view>

namespace norvale::app {

struct ServiceUnitAutostart {
    bool wantedBy = false;  // [Install] WantedBy= names at least one target
    bool restarts = false;  // [Service] Restart= is set to anything but "no"

    bool any() const { return wantedBy || restarts; }
    bool operator==(const ServiceUnitAutostart&) const = default;
};

// Reads the unit file's text. Comments ("#", ";") are skipped; a later assignment of a key
// replaces an earlier one, and an empty WantedBy= clears the names before it, as systemd reads
// them. Drop-in folders are not looked at.
ServiceUnitAutostart serviceUnitAutostart(std::string_view unitText);

// The same for the file at `path`; none when it cannot be read (missing, a folder, too large, not
// readable by this user).
std::optional<ServiceUnitAutostart> readServiceUnitAutostart(const std::filesystem::path& path);

}  // namespace norvale::app
