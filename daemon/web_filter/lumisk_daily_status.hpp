#pragma once
// The part of the daily web-filter status that needs no coordinator state: the test whether a
// browser is installed on this machine. The code's browsers and their letters are the rows of the
// supervised browsers' table, in its order.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::daemon::LumiskDailyStatus {

// Where an installed browser shows: its executables, and the names of its desktop entries.
struct InstallPlaces {
    std::vector<std::filesystem::path> executables{};
    std::vector<std::string> desktopEntries{};
};

// The folders desktop entries are looked for in.
std::vector<std::filesystem::path> applicationsFolders();

// The places of a browser row; empty for Safari (it never runs here) and for unknown names.
InstallPlaces installPlaces(std::string_view browser);

// "1" when one of the executables is a regular file (links followed) with an execute bit, or one
// of the desktop entries is a regular file in one of `applications`; otherwise "q" when one of
// these could not be looked at for a reason other than its absence; otherwise "0".
std::string installed(const InstallPlaces& places, const std::vector<std::filesystem::path>& applications);

// The install string of a supervised browser on this machine; "0" for a name not in the table
// (exact comparison: "Safari" is not a row).
std::string browserInstalled(std::string_view browser);

}  // namespace norvale::daemon::LumiskDailyStatus
