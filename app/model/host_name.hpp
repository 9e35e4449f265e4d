#pragma once
// The computer's name as people know it: the pretty host name the system keeps in its machine
// information file, else the network host name, else "Mac".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::app::HostName {

// The PRETTY_HOSTNAME value of a machine information text (shell-style KEY=VALUE lines, the value
// possibly in single or double quotes); none when absent or blank.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

// The name to show and send: the pretty host name from `machineInfoFile`, else `networkHostName`
// when it is not blank, else "Mac".
std::string displayName(const std::filesystem::path& machineInfoFile, std::string_view networkHostName);

// The same for this machine (/etc/machine-info and gethostname).
std::string current();

}  // namespace norvale::app::HostName
