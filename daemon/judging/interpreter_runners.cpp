#include "judging/interpreter_syntax.hpp"

#include <array>

namespace norvale::daemon {

// Named, not anonymous: its short aliases must not meet another file's names in a unity build.
namespace interpreter_runner_table {

using namespace interpreter_syntax;
using T = Takes;
using M = Means;
using V = VariableMeans;

// ---- Python's standard library (/usr/lib/python3.X) and the commands that wrap it ----
// Their options are read as the module reads them: getopt and optparse stop at the first argument
// that is not an option, argparse reads options among them too; all three take a long option by
// any prefix no other long option shares.

// pdb: "-c" gives debugger commands, which are Python statements to it, and it prompts for more
// whenever the program stops; "-m" makes the script a module.
constexpr std::array<std::string_view, 1> pdbModules = {"pdb"};
constexpr std::array<std::string_view, 1> pdbFiles = {"pdb.py"};
constexpr std::array<std::string_view, 1> pdbCommands = {"pdb3"};
constexpr std::array pdbOptions = {
    OptionRule{"-c", T::value, M::statement}, OptionRule{"--command", T::value, M::statement},
    OptionRule{"-m", T::nothing, M::positionalModule}, OptionRule{"-h"}, OptionRule{"--help"},
};

// profile and cProfile share their options.
constexpr std::array<std::string_view, 1> profileModules = {"profile"};
constexpr std::array<std::string_view, 1> profileFiles = {"profile.py"};
constexpr std::array<std::string_view, 1> cProfileModules = {"cProfile"};
constexpr std::array<std::string_view, 1> cProfileFiles = {"cProfile.py"};
constexpr std::array profileOptions = {
    OptionRule{"-o", T::value}, OptionRule{"--outfile", T::value}, OptionRule{"-s", T::value},
    OptionRule{"--sort", T::value}, OptionRule{"-m", T::nothing, M::positionalModule}, OptionRule{"-h"},
    OptionRule{"--help"},
};

// trace: its "-m" is --missing; "--module" makes the script a module.
constexpr std::array<std::string_view, 1> traceModules = {"trace"};
constexpr std::array<std::string_view, 1> traceFiles = {"trace.py"};
constexpr std::array traceOptions = {
    OptionRule{"-c"}, OptionRule{"--count"}, OptionRule{"-t"}, OptionRule{"--trace"}, OptionRule{"-l"},
    OptionRule{"--listfuncs"}, OptionRule{"-T"}, OptionRule{"--trackcalls"}, OptionRule{"-r"},
    OptionRule{"--report"}, OptionRule{"-R"}, OptionRule{"--no-report"}, OptionRule{"-m"},
    OptionRule{"--missing"}, OptionRule{"-s"}, OptionRule{"--summary"}, OptionRule{"-g"}, OptionRule{"--timing"},
    OptionRule{"-f", T::value}, OptionRule{"--file", T::value}, OptionRule{"-C", T::value},
    OptionRule{"--coverdir", T::value}, OptionRule{"--ignore-module", T::value}, OptionRule{"--ignore-dir", T::value},
    OptionRule{"--module", T::nothing, M::positionalModule}, OptionRule{"--version"}, OptionRule{"-h"},
    OptionRule{"--help"},
};

// runpy runs the module its first argument names, with no options of its own.
constexpr std::array<std::string_view, 1> runpyModules = {"runpy"};
constexpr std::array<std::string_view, 1> runpyFiles = {"runpy.py"};

// timeit runs its arguments, and its setup, as statements.
constexpr std::array<std::string_view, 1> timeitModules = {"timeit"};
constexpr std::array<std::string_view, 1> timeitFiles = {"timeit.py"};
constexpr std::array timeitOptions = {
    OptionRule{"-s", T::value, M::statement}, OptionRule{"--setup", T::value, M::statement},
    OptionRule{"-n", T::value}, OptionRule{"--number", T::value}, OptionRule{"-r", T::value},
    OptionRule{"--repeat", T::value}, OptionRule{"-u", T::value}, OptionRule{"--unit", T::value},
    OptionRule{"-t"}, OptionRule{"--time"}, OptionRule{"-c"}, OptionRule{"--clock"}, OptionRule{"-p"},
    OptionRule{"--process"}, OptionRule{"-v"}, OptionRule{"--verbose"}, OptionRule{"-h"}, OptionRule{"--help"},
};

// doctest imports each file it is given, or runs the examples in it.
constexpr std::array<std::string_view, 1> doctestModules = {"doctest"};
constexpr std::array<std::string_view, 1> doctestFiles = {"doctest.py"};
constexpr std::array doctestOptions = {
    OptionRule{"-v"}, OptionRule{"--verbose"}, OptionRule{"-o", T::value}, OptionRule{"--option", T::value},
    OptionRule{"-f"}, OptionRule{"--fail-fast"}, OptionRule{"-h"}, OptionRule{"--help"},
};

// unittest imports the tests it is given by name (a file's path is made a name relative to the
// working folder), or discovers them from the working folder or the folders "discover" names.
constexpr std::array<std::string_view, 2> unittestModules = {"unittest", "unittest.__main__"};
constexpr std::array unittestOptions = {
    OptionRule{"-v"}, OptionRule{"--verbose"}, OptionRule{"-q"}, OptionRule{"--quiet"}, OptionRule{"--locals"},
    OptionRule{"-f"}, OptionRule{"--failfast"}, OptionRule{"-c"}, OptionRule{"--catch"}, OptionRule{"-b"},
    OptionRule{"--buffer"}, OptionRule{"-k", T::value}, OptionRule{"-h"}, OptionRule{"--help"},
    OptionRule{"-s", T::value, M::codeFolder}, OptionRule{"--start-directory", T::value, M::codeFolder},
    OptionRule{"-t", T::value, M::codeFolder}, OptionRule{"--top-level-directory", T::value, M::codeFolder},
    OptionRule{"-p", T::value}, OptionRule{"--pattern", T::value},
};

// pydoc imports what it documents: a file by its path, else a module by name from a module path
// it begins with the working folder; its server and keyword search import modules by name.
constexpr std::array<std::string_view, 1> pydocModules = {"pydoc"};
constexpr std::array<std::string_view, 1> pydocFiles = {"pydoc.py"};
constexpr std::array<std::string_view, 1> pydocCommands = {"pydoc3"};
constexpr std::array pydocOptions = {
    OptionRule{"-b", T::nothing, M::module}, OptionRule{"-k", T::value, M::module},
    OptionRule{"-n", T::value, M::module}, OptionRule{"-p", T::value, M::module}, OptionRule{"-w"},
};

// pickle shows what the pickles it is given hold, and loading a pickle calls whatever it names: each
// file is code it runs; given none, it reads one from its standard input.
constexpr std::array<std::string_view, 1> pickleModules = {"pickle"};
constexpr std::array<std::string_view, 1> pickleFiles = {"pickle.py"};
constexpr std::array pickleOptions = {
    OptionRule{"-t"}, OptionRule{"--test"}, OptionRule{"-v"}, OptionRule{"-h"}, OptionRule{"--help"},
};

// The interactive consoles: code's reads only "-q"; asyncio's reads no argument at all. (A
// package's main file runs only as the package's module, never by its path.)
constexpr std::array<std::string_view, 1> codeModules = {"code"};
constexpr std::array<std::string_view, 1> codeFiles = {"code.py"};
constexpr std::array codeOptions = {OptionRule{"-q"}, OptionRule{"-h"}, OptionRule{"--help"}};
constexpr std::array<std::string_view, 2> asyncioModules = {"asyncio", "asyncio.__main__"};

// The standard library's regression tests: it imports the tests it is given by name from its own
// test package, or from the folder --testdir names; its workers get their settings as JSON.
constexpr std::array<std::string_view, 3> regrtestModules = {"test", "test.__main__", "test.regrtest"};
constexpr std::array<std::string_view, 1> regrtestFiles = {"regrtest.py"};
constexpr std::array regrtestOptions = {
    OptionRule{"--testdir", T::value, M::codeFolder}, OptionRule{"--tempdir", T::value, M::codeFolder},
    OptionRule{"--worker-args", T::value, M::uncertain},
    OptionRule{"-h"}, OptionRule{"--help"}, OptionRule{"--timeout", T::value}, OptionRule{"--wait"},
    OptionRule{"-S", T::value}, OptionRule{"--start", T::value}, OptionRule{"-p", T::value},
    OptionRule{"--python", T::value}, OptionRule{"-v"}, OptionRule{"--verbose"}, OptionRule{"-w"},
    OptionRule{"--verbose2"}, OptionRule{"-W"}, OptionRule{"--verbose3"}, OptionRule{"-q"}, OptionRule{"--quiet"},
    OptionRule{"-o"}, OptionRule{"--slowest"}, OptionRule{"--header"}, OptionRule{"-r"}, OptionRule{"--randomize"},
    OptionRule{"--randseed", T::value}, OptionRule{"-f", T::value}, OptionRule{"--fromfile", T::value},
    OptionRule{"-x"}, OptionRule{"--exclude"}, OptionRule{"-s"}, OptionRule{"--single"}, OptionRule{"-m", T::value},
    OptionRule{"--match", T::value}, OptionRule{"-i", T::value}, OptionRule{"--ignore", T::value},
    OptionRule{"--matchfile", T::value}, OptionRule{"--ignorefile", T::value}, OptionRule{"-G"},
    OptionRule{"--failfast"}, OptionRule{"-u", T::value}, OptionRule{"--use", T::value}, OptionRule{"-M", T::value},
    OptionRule{"--memlimit", T::value}, OptionRule{"-L"}, OptionRule{"--runleaks"}, OptionRule{"-R", T::value},
    OptionRule{"--huntrleaks", T::value}, OptionRule{"-j", T::value}, OptionRule{"--multiprocess", T::value},
    OptionRule{"-T"}, OptionRule{"--coverage"}, OptionRule{"-D", T::value}, OptionRule{"--coverdir", T::value},
    OptionRule{"-N"}, OptionRule{"--nocoverdir"}, OptionRule{"-t", T::value}, OptionRule{"--threshold", T::value},
    OptionRule{"-n"}, OptionRule{"--nowindows"}, OptionRule{"-F"}, OptionRule{"--forever"}, OptionRule{"--list-tests"},
    OptionRule{"--list-cases"}, OptionRule{"-P"}, OptionRule{"--pgo"}, OptionRule{"--pgo-extended"},
    OptionRule{"--fail-env-changed"}, OptionRule{"--junit-xml", T::value}, OptionRule{"--cleanup"},
};

// IDLE (idle-python3.X, idlelib): its shell and editor run whatever code is typed or opened.
constexpr std::array<std::string_view, 4> idleModules = {"idlelib", "idlelib.__main__", "idlelib.idle",
                                                         "idlelib.pyshell"};
constexpr std::array<std::string_view, 3> idleFiles = {"idle.py", "idle.pyw", "pyshell.py"};
constexpr std::array<std::string_view, 2> idleCommands = {"idle", "idle-python"};
constexpr std::array idleOptions = {
    OptionRule{"-c", T::value, M::statement}, OptionRule{"-r", T::value, M::script}, OptionRule{"-t", T::value},
    OptionRule{"-d"}, OptionRule{"-e"}, OptionRule{"-h"}, OptionRule{"-i"}, OptionRule{"-n"}, OptionRule{"-s"},
};

// ---- Ruby's commands (/usr/bin/irb3.1 and rdbg3.1 load the gems' own) ----

// irb runs a script line by line, or prompts for code without one; it loads a start-up file from
// the working folder, or the one IRBRC names, unless told -f.
constexpr std::array<std::string_view, 1> irbCommands = {"irb"};
constexpr std::array irbOptions = {
    OptionRule{"-f", T::nothing, M::noStartupFiles}, OptionRule{"-d"}, OptionRule{"-w"}, OptionRule{"-U"},
    OptionRule{"-W", T::value}, OptionRule{"-W", T::attached, M::flag, false, true},
    OptionRule{"-r", T::value, M::loadPathLibrary}, OptionRule{"-r", T::attached, M::loadPathLibrary, false, true},
    OptionRule{"-I", T::value, M::codePath}, OptionRule{"-I", T::attached, M::codePath, false, true},
    OptionRule{"-E", T::value}, OptionRule{"-E", T::attached, M::flag, false, true},
    OptionRule{"--encoding", T::value},
    // Its value is the next argument unless that begins with "-"; taking it always reads no less.
    OptionRule{"--inspect", T::value},
    OptionRule{"--noinspect"}, OptionRule{"--singleline"}, OptionRule{"--readline"}, OptionRule{"--legacy"},
    OptionRule{"--nosingleline"}, OptionRule{"--noreadline"}, OptionRule{"--multiline"}, OptionRule{"--reidline"},
    OptionRule{"--nomultiline"}, OptionRule{"--noreidline"}, OptionRule{"--extra-doc-dir", T::value},
    OptionRule{"--echo"}, OptionRule{"--noecho"}, OptionRule{"--echo-on-assignment"},
    OptionRule{"--noecho-on-assignment"}, OptionRule{"--truncate-echo-on-assignment"}, OptionRule{"--verbose"},
    OptionRule{"--noverbose"}, OptionRule{"--colorize"}, OptionRule{"--nocolorize"}, OptionRule{"--autocomplete"},
    OptionRule{"--noautocomplete"}, OptionRule{"--prompt-mode", T::value}, OptionRule{"--prompt", T::value},
    OptionRule{"--noprompt"}, OptionRule{"--inf-ruby-mode"}, OptionRule{"--sample-book-mode"},
    OptionRule{"--simple-prompt"}, OptionRule{"--tracer"}, OptionRule{"--back-trace-limit", T::value},
    OptionRule{"--context-mode", T::value}, OptionRule{"--single-irb"}, OptionRule{"-v"}, OptionRule{"--version"},
    OptionRule{"-h"}, OptionRule{"--help"},
};
constexpr std::array irbVariables = {VariableRule{"IRBRC", V::codeFile}};

// rdbg (the debug gem) runs a script under its debugger console, or attaches that console to
// another process; "-c" runs a command found in PATH instead.
constexpr std::array<std::string_view, 1> rdbgCommands = {"rdbg"};
constexpr std::array rdbgOptions = {
    OptionRule{"-n"}, OptionRule{"--nonstop"}, OptionRule{"-e", T::value, M::statement},
    OptionRule{"-x", T::value, M::codeFile}, OptionRule{"--init-script", T::value, M::codeFile},
    OptionRule{"--no-rc"}, OptionRule{"--no-color"}, OptionRule{"--no-sigint-hook"},
    OptionRule{"-c", T::nothing, M::uncertain}, OptionRule{"--command", T::nothing, M::uncertain},
    // The front end is optional; taking the next argument always reads no less.
    OptionRule{"-O", T::value}, OptionRule{"--open", T::value}, OptionRule{"--sock-path", T::value},
    OptionRule{"--port", T::value}, OptionRule{"--host", T::value}, OptionRule{"--cookie", T::value},
    OptionRule{"-A"}, OptionRule{"--attach"}, OptionRule{"--util", T::value}, OptionRule{"--stop-at-load"},
    OptionRule{"-h"}, OptionRule{"--help"}, OptionRule{"-v"}, OptionRule{"--version"},
};

// ---- Node's own debugger: "node inspect [--port=N] script", or "-p pid" and "host:port" to
// attach to another process. Its prompt evaluates code in what it debugs. ----
constexpr std::array nodeInspectOptions = {
    OptionRule{"--port=", T::attached, M::flag, false, true}, OptionRule{"-p", T::value},
};

constexpr std::array runners = {
    RunnerSyntax{.interpreter = "python", .modules = pdbModules, .files = pdbFiles, .commands = pdbCommands,
                 .interactive = true,
                 .reading = {.canonical = "pdb", .abbreviations = true, .options = pdbOptions}},
    RunnerSyntax{.interpreter = "python", .modules = profileModules, .files = profileFiles,
                 .reading = {.canonical = "profile", .abbreviations = true, .options = profileOptions}},
    RunnerSyntax{.interpreter = "python", .modules = cProfileModules, .files = cProfileFiles,
                 .reading = {.canonical = "cProfile", .abbreviations = true, .options = profileOptions}},
    RunnerSyntax{.interpreter = "python", .modules = traceModules, .files = traceFiles,
                 .reading = {.canonical = "trace", .abbreviations = true, .options = traceOptions}},
    RunnerSyntax{.interpreter = "python", .modules = runpyModules, .files = runpyFiles,
                 .reading = {.canonical = "runpy", .positional = Positional::module}},
    RunnerSyntax{.interpreter = "python", .modules = timeitModules, .files = timeitFiles,
                 .reading = {.canonical = "timeit", .abbreviations = true, .positional = Positional::commandText,
                             .options = timeitOptions}},
    RunnerSyntax{.interpreter = "python", .modules = doctestModules, .files = doctestFiles,
                 .reading = {.canonical = "doctest", .abbreviations = true, .interspersed = true,
                             .positional = Positional::scripts, .options = doctestOptions}},
    RunnerSyntax{.interpreter = "python", .modules = unittestModules,
                 .readsWorkingFolder = true,
                 .reading = {.canonical = "unittest", .abbreviations = true, .interspersed = true,
                             .positional = Positional::namesOrPaths, .options = unittestOptions}},
    RunnerSyntax{.interpreter = "python", .modules = pydocModules, .files = pydocFiles, .commands = pydocCommands,
                 .readsWorkingFolder = true,
                 .reading = {.canonical = "pydoc", .positional = Positional::namesOrPaths, .options = pydocOptions}},
    RunnerSyntax{.interpreter = "python", .modules = pickleModules, .files = pickleFiles,
                 .interactiveWithoutTarget = true,
                 .reading = {.canonical = "pickle", .abbreviations = true, .interspersed = true,
                             .positional = Positional::scripts, .options = pickleOptions}},
    RunnerSyntax{.interpreter = "python", .modules = codeModules, .files = codeFiles, .interactive = true,
                 .reading = {.canonical = "code", .abbreviations = true, .options = codeOptions}},
    RunnerSyntax{.interpreter = "python", .modules = asyncioModules, .interactive = true,
                 .reading = {.canonical = "asyncio"}},
    RunnerSyntax{.interpreter = "python", .modules = regrtestModules, .files = regrtestFiles,
                 .reading = {.canonical = "test", .abbreviations = true, .interspersed = true,
                             .positional = Positional::namesOrPaths, .options = regrtestOptions}},
    RunnerSyntax{.interpreter = "python", .modules = idleModules, .files = idleFiles, .commands = idleCommands,
                 .interactive = true,
                 .reading = {.canonical = "idle", .positional = Positional::scripts, .options = idleOptions}},
    RunnerSyntax{.interpreter = "ruby", .commands = irbCommands, .gemVersionArgument = true,
                 .interactiveWithoutTarget = true, .readsWorkingFolder = true,
                 .reading = {.canonical = "irb", .style = Style::words, .options = irbOptions,
                             .variables = irbVariables}},
    RunnerSyntax{.interpreter = "ruby", .commands = rdbgCommands, .gemVersionArgument = true, .interactive = true,
                 .reading = {.canonical = "rdbg", .abbreviations = true, .interspersed = true,
                             .options = rdbgOptions}},
    RunnerSyntax{.interpreter = "node", .subcommand = "inspect", .interactive = true,
                 .reading = {.canonical = "inspect", .style = Style::words, .options = nodeInspectOptions}},
};

}  // namespace interpreter_runner_table

std::span<const RunnerSyntax> runnerSyntaxes() { return interpreter_runner_table::runners; }

}  // namespace norvale::daemon
