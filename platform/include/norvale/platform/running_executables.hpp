#pragma once
// Whether a program runs on this machine, by the name of its executable file. A process's name is
// the last component of the path of its executable (/proc/<pid>/exe); a process whose executable
// cannot be read (one that has ended, a zombie, or another user's without the rights) is passed
// over.

#include <filesystem>
#include <string_view>

namespace norvale::platform {

// True when some process of `procRoot` (the proc file system) runs an executable named `name`. An
// executable replaced on disk since it started still counts under its name.
bool isExecutableRunning(std::string_view name, const std::filesystem::path& procRoot = "/proc");

}  // namespace norvale::platform
