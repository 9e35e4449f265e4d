#pragma once
// Takes the parent to the place where the service is given full access to the disk: the system's
// settings link for it, and when nothing takes that link, the desktop's settings program.

#include <string_view>

namespace norvale::app {

class Workspace;

inline constexpr std::string_view fullDiskAccessSettingsLink =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// `workspace` must outlive the answer to its open.
void openFullDiskAccessSettings(Workspace& workspace);

}  // namespace norvale::app
