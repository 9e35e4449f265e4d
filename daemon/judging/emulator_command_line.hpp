#pragma once
// How the programs that run another program file in their own process read their command lines:
// the user-mode emulators ("qemu-x86_64", "qemu-aarch64-static", box64, box86), wine ("wine64
// game.exe", and its preloader, which rewrites the command line) and the dynamic loader run as a
// program ("ld-linux-x86-64.so.2 ./game", "ld.so"). Such a process runs whatever
// program its command line names, so the guard judges that program in its place; it must know
// which argument names it, which of the emulator's own options and variables name code (a prefix
// folder, a plugin, a preloaded library), and what the emulator changes in the environment that
// program starts with. An emulator that runs another one in turn (qemu running the loader) is read
// through to the program at the end.
//
// A command line that cannot be read with certainty is reported as such: an option not known here
// (the emulators refuse it, or it changes what runs), a debugger's port (a debugger can make it run
// anything), a bare program name that the emulator looks up along a path of its own (for wine any
// Windows name but those of its own programs in its system folder, which run wine's own code while
// the prefix's registry leaves them so).

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "judging/interpreter_command_line.hpp"

namespace norvale::daemon {

struct EmulatorSyntax;  // one emulator's options and variables (emulator_command_line.cpp)

// The emulator or loader a lower-case executable name belongs to ("qemu-x86_64",
// "qemu-arm-static", "box64", "wine64", "wine64-preloader", "ld-linux-x86-64.so.2", "ld.so"), or
// none for any other program.
const EmulatorSyntax* emulatorSyntax(std::string_view name);

// The environment variables any emulator reads code from, or changes its program's environment by.
std::span<const std::string_view> emulatorVariables();

// What an emulator's command line and environment say it runs.
struct EmulatorCommand {
    // Where in the arguments the program it runs is named; that program's command line runs from
    // there on. None when it runs no program (it shows its usage or its version).
    std::optional<std::size_t> program{};
    // Files and folders of code the emulators' own options and variables name (the loader's
    // tokens replaced), and the files of the emulators it runs in turn, as given.
    std::vector<NamedCode> code{};
    // The environment the program starts with: the one given, with the emulators' changes.
    std::map<std::string, std::string> environment{};
    // Why the command line cannot be read with certainty; none when it can.
    std::optional<std::string> uncertainty{};
    // (wine) The Windows name of one of wine's own programs it runs, from its system folder
    // ("C:\windows\system32\services.exe"), as given; it then runs no program of anyone's
    // (`program` is none). That holds only while the prefix's registry leaves the program wine's
    // own code, which the caller reads (wine_prefix.hpp).
    std::optional<std::string> winesOwnProgram{};
    // (wine's preloader) The command line was read as one the preloader has rewritten, its own name
    // taken out: what runs is named from the first argument on. That holds only once it has loaded
    // its program (the process maps a file besides its own); before, the first argument is a name
    // the process was given and ignores, so the caller checks.
    bool readAsShifted = false;

    bool operator==(const EmulatorCommand&) const = default;
};

// Reads `arguments` (the emulator's own name first) and `environment` (the entries of the
// emulators' variables and whatever else its program's reading needs).
EmulatorCommand readEmulatorCommand(const EmulatorSyntax& syntax, std::span<const std::string> arguments,
                                    std::map<std::string, std::string> environment);

}  // namespace norvale::daemon
