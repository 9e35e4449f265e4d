#pragma once
// Account numbering rules of the machine's login configuration (/etc/login.defs).

#include <cstdint>
#include <filesystem>

namespace norvale::platform {

// The first uid of person accounts: UID_MIN from the file at `loginDefs`, or 1000 (the Debian
// default) when the file or the setting is missing or unreadable.
std::uint32_t firstPersonUid(const std::filesystem::path& loginDefs = "/etc/login.defs");
// The last uid of person accounts: UID_MAX from that file, or 60000 (the Debian default).
std::uint32_t lastPersonUid(const std::filesystem::path& loginDefs = "/etc/login.defs");

}  // namespace norvale::platform
