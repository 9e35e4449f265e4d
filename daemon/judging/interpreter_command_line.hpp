#pragma once
// How the shells and script interpreters a Debian machine can have read their command lines and
// environments, so that the guard judges the code they run and not merely the first argument that
// does not begin with "-": which options each one knows, which of them take a value (in the same
// argument or as the next one), and what that value names (the script, a file or folder of code,
// code as text, a module looked up in the working folder...). A command line this table cannot read
// with certainty (an option it does not know, one that changes where names are looked up, an
// argument file) is reported as such, and the guard takes it as high risk.
//
// A system script or module whose job is to run other code (a debugger, a profiler, a test runner,
// a console: python's pdb or cProfile, ruby's irb, node's inspect) is read the same way, with its
// own options: what it runs becomes the command's script, module or code text, as if the
// interpreter ran that itself, and the runner's own file joins the other code it names.
//
// Only the options matter that change what runs: flags that merely tune an interpreter are listed
// so that they are known, nothing more. Per-user start-up files and module folders that an
// interpreter reads by default (a shell's ~/.profile, python's user site-packages) are not named
// by its command line and are not covered here.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::daemon {

// What a name given to an interpreter stands for.
enum class NamedCodeKind : std::uint8_t {
    file,    // a file of code (a script, a library, an agent)
    folder,  // a folder code is loaded from (an include or class path entry)
};

// A file or folder of code that an option or variable names, as given: a relative name is the
// process's working folder's.
struct NamedCode {
    std::string name{};
    NamedCodeKind kind = NamedCodeKind::file;
    std::string source{};  // the option or variable that named it

    bool operator==(const NamedCode&) const = default;
};

// What an interpreter's command line and environment say it runs.
struct InterpreterCommand {
    std::optional<std::string> script{};  // the file it runs, as given
    std::vector<NamedCode> code{};        // further files and folders of code its options or variables name
    // It looks code up in its working folder (python's -m, java's default class path).
    bool searchesWorkingFolder = false;
    // It runs a module or class found in its module or class path (python -m, java's main class)
    // instead of a script.
    bool runsModule = false;
    // It runs code given as text (-c, -e) or read from its standard input, or it turns interactive.
    bool runsCommandText = false;
    // (A shell) it reads its commands from its standard input: it was given neither a script nor
    // command text, or it was told so (-s).
    bool readsStandardInput = false;
    // Its program is whole on the command line and can load no other code (an awk program).
    bool isSelfContained = false;
    // Why the command line cannot be read with certainty (the option or variable); none when it can.
    std::optional<std::string> uncertainty{};

    bool operator==(const InterpreterCommand&) const = default;
};

struct InterpreterSyntax;  // one interpreter's options and variables (interpreter_command_line.cpp)

// The interpreter a lower-case executable name belongs to ("python3.11" and "pypy3" are python's,
// "guile-3.0" is guile's), or none for any other program.
const InterpreterSyntax* interpreterSyntax(std::string_view name);

// Whether the interpreter is a shell (which may run a trusted parent's command text).
bool isShell(const InterpreterSyntax& syntax);

// The canonical names of every interpreter the table knows ("bash", "python", "node"...).
std::vector<std::string_view> interpreterNames();

// The environment variables the interpreter reads code from (besides the loader's).
std::span<const std::string_view> interpreterCodeVariables(const InterpreterSyntax& syntax);

// Reads `arguments` (the program's own name first) and the environment entries of the interpreter's
// code variables present in `environment`.
InterpreterCommand readInterpreterCommand(const InterpreterSyntax& syntax, std::span<const std::string> arguments,
                                          const std::map<std::string, std::string>& environment);

}  // namespace norvale::daemon
