#include "monitoring/interpreter_command_line.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace norvale::daemon {

namespace {

// How an option takes its value.
enum class Takes : std::uint8_t {
    nothing,         // a flag
    value,           // the rest of its argument ("-Wignore", "--file=x") or else the next argument
    attached,        // only the rest of its argument, possibly empty ("-Mstrict", "-i.bak")
    attachedDigits,  // only digits right after it in the same argument ("-l015", "-0x1F")
};

// What an option, an argument or a variable stands for.
enum class Means : std::uint8_t {
    flag,                // changes nothing that runs
    script,              // names the script
    codeFile,            // names a file of code
    agentFile,           // names a file of code, options after a "=" ("-javaagent:x.jar=opts")
    codeFolder,          // names a folder of code
    codePath,            // names folders or files of code separated by ':' (an include or class path)
    library,             // a library: a file when written as a path, else looked up in the working folder
    loadPathLibrary,     // a library: a file when written as a path, else found in the load path judged already
    module,              // a module looked up in the working folder among other places
    mainModule,          // the same, run as the program (python -m, php's built-in server)
    commandText,         // code as text: what follows are its arguments, not a script
    statement,           // code as text run before the script (lua's -e)
    programText,         // a whole awk program as text
    interactive,         // reads code from its standard input
    commandNext,         // (shells' -c) the first argument that is not an option is code text
    standardInput,       // (shells' -s) commands come from the standard input
    ignoresEnvironment,  // the interpreter ignores its code variables (python -E)
    safePath,            // the working folder is not searched for modules (python -P)
    isolated,            // both (python -I)
    classPath,           // java's class path: files and folders separated by ':'; the working folder is then not searched
    uncertain,           // changes where names are looked up, or loads code in a way not judged
    endOfOptions,        // what follows belongs to the script ("--args")
};

struct OptionRule {
    std::string_view spelling;  // lower-case for an interpreter whose options ignore case
    Takes takes = Takes::nothing;
    Means means = Means::flag;
    bool endsOptions = false;  // nothing after it is read (python's -c: the rest are the command's arguments)
    bool isPrefix = false;     // the argument begins with it and the rest is the value ("-Dname=value")
};

// How options are written.
enum class Style : std::uint8_t {
    clusters,  // "-abc" is -a -b -c; "--name" and "--name=value" are long options
    words,     // every option is a whole argument ("-jar", "-File", "--eval"); "--name=value" splits
};

// What the first argument that is not an option is.
enum class Positional : std::uint8_t {
    script,      // the script
    awkProgram,  // the program text, unless a program file was named
    javaMain,    // a main class, or a source file ending in ".java"
    subcommand,  // a subcommand of the table (deno run ...), else the script
    scripts,     // every argument that is not an option is a script (jshell)
};

// How a code variable's value is read.
enum class VariableMeans : std::uint8_t {
    codeFile,     // a file of code
    codeFolder,   // a folder of code
    codePath,     // folders or files separated by ':'
    tclPath,      // folders separated by spaces
    luaTemplates, // templates "folder/?.lua" separated by ';' (";;" is the default)
    luaInit,      // "@file", else code as text
    classPath,    // java's class path, taken when no option gave one
    optionText,   // further options as text: any value makes the command line uncertain
    interactive,  // any value makes the interpreter interactive
    safePath,     // any value keeps the working folder out of the module search
};

struct VariableRule {
    std::string_view name;
    VariableMeans means;
};

struct Subcommand {
    std::string_view name;
    Means means;  // script: the script follows; commandText, interactive; anything else is uncertain
};

}  // namespace

struct InterpreterSyntax {
    std::string_view canonical;
    std::span<const std::string_view> names{};  // every executable name, canonical first
    bool versioned = true;                    // a version may follow a name ("python3.11", "guile-3.0")
    bool shell = false;
    Style style = Style::clusters;
    bool ignoresCase = false;                  // pwsh's parameters
    bool plusOptions = false;                  // shells' "+o name", "+x"
    bool anyLetterIsFlag = false;              // every other letter or digit is an option (zsh, ksh)
    bool unknownLongWithValueIsFlag = false;   // "--name=value" it does not know is a flag
    bool unknownOptionIsInteractive = false;   // (tclsh) a first argument beginning with "-" makes it interactive
    Positional positional = Positional::script;
    std::span<const OptionRule> options{};
    std::span<const VariableRule> variables{};
    std::span<const Subcommand> subcommands{};
};

namespace {

using T = Takes;
using M = Means;
using V = VariableMeans;

// ---- Shells ----
constexpr std::array<std::string_view, 2> bashNames = {"bash", "rbash"};
constexpr std::array bashOptions = {
    OptionRule{"-a"}, OptionRule{"-b"}, OptionRule{"-e"}, OptionRule{"-f"}, OptionRule{"-h"}, OptionRule{"-k"},
    OptionRule{"-m"}, OptionRule{"-n"}, OptionRule{"-p"}, OptionRule{"-t"}, OptionRule{"-u"}, OptionRule{"-v"},
    OptionRule{"-x"}, OptionRule{"-B"}, OptionRule{"-C"}, OptionRule{"-E"}, OptionRule{"-H"}, OptionRule{"-P"},
    OptionRule{"-T"}, OptionRule{"-i"}, OptionRule{"-l"}, OptionRule{"-r"}, OptionRule{"-D"},
    OptionRule{"-c", T::nothing, M::commandNext}, OptionRule{"-s", T::nothing, M::standardInput},
    OptionRule{"-o", T::value}, OptionRule{"-O", T::value},
    OptionRule{"--debug"}, OptionRule{"--debugger"}, OptionRule{"--dump-po-strings"}, OptionRule{"--dump-strings"},
    OptionRule{"--help"}, OptionRule{"--login"}, OptionRule{"--noediting"}, OptionRule{"--noprofile"},
    OptionRule{"--norc"}, OptionRule{"--posix"}, OptionRule{"--pretty-print"}, OptionRule{"--restricted"},
    OptionRule{"--verbose"}, OptionRule{"--version"},
    OptionRule{"--init-file", T::value, M::codeFile}, OptionRule{"--rcfile", T::value, M::codeFile},
};
constexpr std::array bashVariables = {VariableRule{"BASH_ENV", V::codeFile}, VariableRule{"ENV", V::codeFile}};

constexpr std::array<std::string_view, 2> posixShellNames = {"sh", "dash"};
constexpr std::array posixShellOptions = {
    OptionRule{"-a"}, OptionRule{"-b"}, OptionRule{"-C"}, OptionRule{"-e"}, OptionRule{"-E"}, OptionRule{"-f"},
    OptionRule{"-h"}, OptionRule{"-I"}, OptionRule{"-i"}, OptionRule{"-l"}, OptionRule{"-m"}, OptionRule{"-n"},
    OptionRule{"-p"}, OptionRule{"-u"}, OptionRule{"-v"}, OptionRule{"-V"}, OptionRule{"-x"},
    OptionRule{"-c", T::nothing, M::commandNext}, OptionRule{"-s", T::nothing, M::standardInput},
    OptionRule{"-o", T::value},
};
constexpr std::array posixShellVariables = {VariableRule{"ENV", V::codeFile}};

// zsh and ksh take nearly every letter as an option; only these differ.
constexpr std::array<std::string_view, 1> zshNames = {"zsh"};
constexpr std::array<std::string_view, 3> kshNames = {"ksh", "ksh93", "mksh"};
constexpr std::array letterShellOptions = {
    OptionRule{"-c", T::nothing, M::commandNext}, OptionRule{"-s", T::nothing, M::standardInput},
    OptionRule{"-o", T::value}, OptionRule{"--help"}, OptionRule{"--version"},
};
constexpr std::array zshVariables = {VariableRule{"ZDOTDIR", V::codeFolder}};
constexpr std::array kshVariables = {VariableRule{"ENV", V::codeFile}};

constexpr std::array<std::string_view, 1> fishNames = {"fish"};
constexpr std::array fishOptions = {
    OptionRule{"-c", T::value, M::commandText, true},   OptionRule{"--command", T::value, M::commandText, true},
    OptionRule{"-C", T::value, M::commandText, true},   OptionRule{"--init-command", T::value, M::commandText, true},
    OptionRule{"-d", T::value},  OptionRule{"--debug", T::value},   OptionRule{"-o", T::value},
    OptionRule{"--debug-output", T::value}, OptionRule{"--profile", T::value}, OptionRule{"--profile-startup", T::value},
    OptionRule{"--features", T::value}, OptionRule{"-f", T::value},
    OptionRule{"-i"}, OptionRule{"--interactive"}, OptionRule{"-l"}, OptionRule{"--login"}, OptionRule{"-n"},
    OptionRule{"--no-execute"}, OptionRule{"-N"}, OptionRule{"--no-config"}, OptionRule{"-P"}, OptionRule{"--private"},
    OptionRule{"-v"}, OptionRule{"--version"}, OptionRule{"-h"}, OptionRule{"--help"},
    OptionRule{"--print-rusage-self"}, OptionRule{"--print-debug-categories"},
};

constexpr std::array<std::string_view, 2> cshNames = {"tcsh", "csh"};
constexpr std::array cshOptions = {
    OptionRule{"-b"}, OptionRule{"-d"}, OptionRule{"-e"}, OptionRule{"-f"}, OptionRule{"-F"}, OptionRule{"-i"},
    OptionRule{"-l"}, OptionRule{"-m"}, OptionRule{"-n"}, OptionRule{"-q"}, OptionRule{"-t"}, OptionRule{"-v"},
    OptionRule{"-V"}, OptionRule{"-x"}, OptionRule{"-X"}, OptionRule{"--help"}, OptionRule{"--version"},
    OptionRule{"-c", T::value, M::commandText, true}, OptionRule{"-s", T::nothing, M::standardInput},
};

// ---- Script interpreters ----
constexpr std::array<std::string_view, 2> pythonNames = {"python", "pypy"};
constexpr std::array pythonOptions = {
    OptionRule{"-b"}, OptionRule{"-B"}, OptionRule{"-d"}, OptionRule{"-h"}, OptionRule{"-O"}, OptionRule{"-q"},
    OptionRule{"-R"}, OptionRule{"-s"}, OptionRule{"-S"}, OptionRule{"-u"}, OptionRule{"-v"}, OptionRule{"-V"},
    OptionRule{"-x"}, OptionRule{"-?"},
    OptionRule{"-E", T::nothing, M::ignoresEnvironment}, OptionRule{"-P", T::nothing, M::safePath},
    OptionRule{"-I", T::nothing, M::isolated}, OptionRule{"-i", T::nothing, M::interactive},
    OptionRule{"-c", T::value, M::commandText, true}, OptionRule{"-m", T::value, M::mainModule, true},
    OptionRule{"-W", T::value}, OptionRule{"-X", T::value},
    OptionRule{"--help"}, OptionRule{"--version"}, OptionRule{"--help-env"}, OptionRule{"--help-xoptions"},
    OptionRule{"--help-all"}, OptionRule{"--check-hash-based-pycs", T::value},
};
constexpr std::array pythonVariables = {
    VariableRule{"PYTHONPATH", V::codePath},       VariableRule{"PYTHONHOME", V::codePath},
    VariableRule{"PYTHONSTARTUP", V::codeFile},    VariableRule{"PYTHONUSERBASE", V::codeFolder},
    VariableRule{"PYTHONINSPECT", V::interactive}, VariableRule{"PYTHONSAFEPATH", V::safePath},
};

constexpr std::array<std::string_view, 1> perlNames = {"perl"};
constexpr std::array perlOptions = {
    OptionRule{"-a"}, OptionRule{"-c"}, OptionRule{"-h"}, OptionRule{"-n"}, OptionRule{"-p"}, OptionRule{"-s"},
    OptionRule{"-t"}, OptionRule{"-u"}, OptionRule{"-U"}, OptionRule{"-v"}, OptionRule{"-w"}, OptionRule{"-W"},
    OptionRule{"-X"},
    // Taint mode leaves PERL5LIB, PERLLIB and PERL5OPT aside.
    OptionRule{"-T", T::nothing, M::ignoresEnvironment},
    OptionRule{"-0", T::attachedDigits}, OptionRule{"-l", T::attachedDigits},
    OptionRule{"-C", T::attached}, OptionRule{"-D", T::attached}, OptionRule{"-F", T::attached},
    OptionRule{"-i", T::attached}, OptionRule{"-x", T::attached}, OptionRule{"-V", T::attached},
    // Modules come from the include path, whose folders are judged (-I, PERL5LIB).
    OptionRule{"-M", T::attached}, OptionRule{"-m", T::attached},
    OptionRule{"-d", T::attached, M::interactive},
    OptionRule{"-e", T::value, M::commandText}, OptionRule{"-E", T::value, M::commandText},
    OptionRule{"-I", T::value, M::codeFolder},
    OptionRule{"-S", T::nothing, M::uncertain},  // the script is looked up in PATH
};
constexpr std::array perlVariables = {
    VariableRule{"PERL5LIB", V::codePath}, VariableRule{"PERLLIB", V::codePath},
    VariableRule{"PERL5OPT", V::optionText},
};

constexpr std::array<std::string_view, 1> rubyNames = {"ruby"};
constexpr std::array rubyOptions = {
    OptionRule{"-a"}, OptionRule{"-c"}, OptionRule{"-d"}, OptionRule{"-h"}, OptionRule{"-l"}, OptionRule{"-n"},
    OptionRule{"-p"}, OptionRule{"-s"}, OptionRule{"-v"}, OptionRule{"-w"}, OptionRule{"-y"},
    OptionRule{"-0", T::attachedDigits}, OptionRule{"-F", T::attached}, OptionRule{"-i", T::attached},
    OptionRule{"-K", T::attached}, OptionRule{"-T", T::attachedDigits}, OptionRule{"-W", T::attached},
    OptionRule{"-e", T::value, M::commandText}, OptionRule{"-E", T::value}, OptionRule{"-I", T::value, M::codeFolder},
    OptionRule{"-r", T::value, M::loadPathLibrary},
    OptionRule{"-C", T::value, M::uncertain}, OptionRule{"-x", T::attached, M::uncertain},  // change the working folder
    OptionRule{"-S", T::nothing, M::uncertain},
    OptionRule{"--copyright"}, OptionRule{"--version"}, OptionRule{"--verbose"}, OptionRule{"--help"},
    OptionRule{"--yydebug"}, OptionRule{"--jit"}, OptionRule{"--enable", T::value}, OptionRule{"--disable", T::value},
    OptionRule{"--encoding", T::value}, OptionRule{"--external-encoding", T::value},
    OptionRule{"--internal-encoding", T::value}, OptionRule{"--backtrace-limit", T::value},
};
constexpr std::array rubyVariables = {
    VariableRule{"RUBYLIB", V::codePath}, VariableRule{"RUBYOPT", V::optionText},
    VariableRule{"GEM_HOME", V::codeFolder}, VariableRule{"GEM_PATH", V::codePath},
};

constexpr std::array<std::string_view, 2> nodeNames = {"node", "nodejs"};
constexpr std::array nodeOptions = {
    OptionRule{"-e", T::value, M::commandText, true},  OptionRule{"--eval", T::value, M::commandText, true},
    OptionRule{"-p", T::value, M::commandText, true},  OptionRule{"--print", T::value, M::commandText, true},
    OptionRule{"-pe", T::value, M::commandText, true},
    OptionRule{"-r", T::value, M::library},            OptionRule{"--require", T::value, M::library},
    OptionRule{"--import", T::value, M::library},      OptionRule{"--loader", T::value, M::library},
    OptionRule{"--experimental-loader", T::value, M::library},
    OptionRule{"--env-file", T::value, M::codeFile},   OptionRule{"--openssl-config", T::value, M::codeFile},
    OptionRule{"--experimental-policy", T::value, M::codeFile},
    OptionRule{"-i", T::nothing, M::interactive},      OptionRule{"--interactive", T::nothing, M::interactive},
    OptionRule{"--inspect", T::nothing, M::uncertain}, OptionRule{"--inspect-brk", T::nothing, M::uncertain},
    OptionRule{"--inspect-wait", T::nothing, M::uncertain},
    OptionRule{"-h"}, OptionRule{"--help"}, OptionRule{"-v"}, OptionRule{"--version"}, OptionRule{"-c"},
    OptionRule{"--check"}, OptionRule{"--abort-on-uncaught-exception"}, OptionRule{"--enable-source-maps"},
    OptionRule{"--expose-gc"}, OptionRule{"--jitless"}, OptionRule{"--no-deprecation"}, OptionRule{"--no-warnings"},
    OptionRule{"--pending-deprecation"}, OptionRule{"--preserve-symlinks"}, OptionRule{"--preserve-symlinks-main"},
    OptionRule{"--throw-deprecation"}, OptionRule{"--trace-deprecation"}, OptionRule{"--trace-warnings"},
    OptionRule{"--trace-uncaught"}, OptionRule{"--use-strict"}, OptionRule{"--zero-fill-buffers"},
    OptionRule{"--watch"}, OptionRule{"--test"}, OptionRule{"--prof"}, OptionRule{"--cpu-prof"},
    OptionRule{"--heap-prof"}, OptionRule{"--frozen-intrinsics"}, OptionRule{"--experimental-vm-modules"},
    OptionRule{"--disallow-code-generation-from-strings"}, OptionRule{"--no-experimental-fetch"},
    OptionRule{"--harmony"}, OptionRule{"--experimental-modules"}, OptionRule{"--experimental-json-modules"},
    OptionRule{"--input-type", T::value}, OptionRule{"--title", T::value}, OptionRule{"--inspect-port", T::value},
    OptionRule{"--icu-data-dir", T::value}, OptionRule{"--redirect-warnings", T::value},
    OptionRule{"--diagnostic-dir", T::value}, OptionRule{"--report-dir", T::value},
    OptionRule{"--report-directory", T::value}, OptionRule{"--report-filename", T::value},
    OptionRule{"--conditions", T::value}, OptionRule{"-C", T::value}, OptionRule{"--disable-warning", T::value},
    OptionRule{"--dns-result-order", T::value}, OptionRule{"--watch-path", T::value},
    OptionRule{"--stack-trace-limit", T::value}, OptionRule{"--max-old-space-size", T::value},
};
constexpr std::array nodeVariables = {
    VariableRule{"NODE_OPTIONS", V::optionText}, VariableRule{"NODE_PATH", V::codePath},
    VariableRule{"NODE_REPL_EXTERNAL_MODULE", V::codeFile},
};

constexpr std::array<std::string_view, 1> denoNames = {"deno"};
constexpr std::array denoOptions = {
    OptionRule{"-A"}, OptionRule{"--allow-all"}, OptionRule{"--allow-read"}, OptionRule{"--allow-write"},
    OptionRule{"--allow-net"}, OptionRule{"--allow-env"}, OptionRule{"--allow-run"}, OptionRule{"--allow-ffi"},
    OptionRule{"--allow-sys"}, OptionRule{"--allow-hrtime"}, OptionRule{"--allow-import"}, OptionRule{"-q"},
    OptionRule{"--quiet"}, OptionRule{"--no-check"}, OptionRule{"--check"}, OptionRule{"--unstable"},
    OptionRule{"--watch"}, OptionRule{"--no-clear-screen"}, OptionRule{"-r"}, OptionRule{"--reload"},
    OptionRule{"--no-prompt"}, OptionRule{"--no-remote"}, OptionRule{"--no-npm"}, OptionRule{"--no-lock"},
    OptionRule{"--cached-only"}, OptionRule{"--frozen"}, OptionRule{"--node-modules-dir"},
    OptionRule{"--no-code-cache"}, OptionRule{"-h"}, OptionRule{"--help"}, OptionRule{"-V"}, OptionRule{"--version"},
    OptionRule{"--no-config", T::nothing, M::safePath},
    OptionRule{"-c", T::value, M::codeFile}, OptionRule{"--config", T::value, M::codeFile},
    OptionRule{"--import-map", T::value, M::codeFile}, OptionRule{"--preload", T::value, M::codeFile},
    OptionRule{"--env-file", T::value, M::codeFile}, OptionRule{"--lock", T::value}, OptionRule{"--cert", T::value},
    OptionRule{"--location", T::value}, OptionRule{"--seed", T::value}, OptionRule{"-L", T::value},
    OptionRule{"--log-level", T::value}, OptionRule{"--ext", T::value},
    OptionRule{"--inspect", T::nothing, M::uncertain}, OptionRule{"--inspect-brk", T::nothing, M::uncertain},
    OptionRule{"--inspect-wait", T::nothing, M::uncertain},
};
// Deno and bun find a configuration of their own in the working folder (its imports and scripts).
constexpr std::array denoSubcommands = {
    Subcommand{"run", M::script},       Subcommand{"test", M::script}, Subcommand{"bench", M::script},
    Subcommand{"serve", M::script},     Subcommand{"eval", M::commandText}, Subcommand{"repl", M::interactive},
};
constexpr std::array denoVariables = {VariableRule{"DENO_DIR", V::codeFolder}};

constexpr std::array<std::string_view, 1> bunNames = {"bun"};
constexpr std::array bunOptions = {
    OptionRule{"-e", T::value, M::commandText, true}, OptionRule{"--eval", T::value, M::commandText, true},
    OptionRule{"-p", T::value, M::commandText, true}, OptionRule{"--print", T::value, M::commandText, true},
    OptionRule{"-r", T::value, M::library},           OptionRule{"--preload", T::value, M::library},
    OptionRule{"-c", T::value, M::codeFile},          OptionRule{"--config", T::value, M::codeFile},
    OptionRule{"--env-file", T::value, M::codeFile},  OptionRule{"--cwd", T::value, M::uncertain},
    OptionRule{"--smol"}, OptionRule{"--watch"}, OptionRule{"--hot"}, OptionRule{"-b"}, OptionRule{"--bun"},
    OptionRule{"--silent"}, OptionRule{"-h"}, OptionRule{"--help"}, OptionRule{"-v"}, OptionRule{"--version"},
    OptionRule{"--inspect", T::nothing, M::uncertain}, OptionRule{"--inspect-brk", T::nothing, M::uncertain},
    OptionRule{"--inspect-wait", T::nothing, M::uncertain},
};
constexpr std::array bunSubcommands = {
    Subcommand{"run", M::script}, Subcommand{"test", M::script}, Subcommand{"repl", M::interactive},
};

constexpr std::array<std::string_view, 1> tclshNames = {"tclsh"};
constexpr std::array tclshOptions = {OptionRule{"-encoding", T::value}};
constexpr std::array<std::string_view, 1> wishNames = {"wish"};
constexpr std::array wishOptions = {
    OptionRule{"-encoding", T::value}, OptionRule{"-colormap", T::value}, OptionRule{"-display", T::value},
    OptionRule{"-geometry", T::value}, OptionRule{"-name", T::value},     OptionRule{"-use", T::value},
    OptionRule{"-visual", T::value},   OptionRule{"-sync"},
};
constexpr std::array<std::string_view, 1> expectNames = {"expect"};
constexpr std::array expectOptions = {
    OptionRule{"-c", T::value, M::commandText}, OptionRule{"-f", T::value, M::script, true},
    OptionRule{"-b", T::value, M::script, true}, OptionRule{"-i", T::nothing, M::interactive},
    OptionRule{"-D", T::value}, OptionRule{"-d"}, OptionRule{"-n"}, OptionRule{"-N"}, OptionRule{"-v"},
};
constexpr std::array tclVariables = {
    VariableRule{"TCLLIBPATH", V::tclPath}, VariableRule{"TCL_LIBRARY", V::codeFolder},
    VariableRule{"TK_LIBRARY", V::codeFolder},
};

constexpr std::array<std::string_view, 1> luaNames = {"lua"};
constexpr std::array<std::string_view, 1> luajitNames = {"luajit"};
constexpr std::array luaOptions = {
    OptionRule{"-e", T::value, M::statement}, OptionRule{"-l", T::value, M::module},
    OptionRule{"-i", T::nothing, M::interactive}, OptionRule{"-v"}, OptionRule{"-W"},
    OptionRule{"-E", T::nothing, M::ignoresEnvironment},
    // LuaJIT's own: -j runs one of its jit.* modules, -O tunes, -b saves byte code instead of running.
    OptionRule{"-j", T::value}, OptionRule{"-O", T::attached}, OptionRule{"-b", T::nothing, M::uncertain},
};
constexpr std::array luaVariables = {
    VariableRule{"LUA_INIT", V::luaInit},           VariableRule{"LUA_INIT_5_1", V::luaInit},
    VariableRule{"LUA_INIT_5_2", V::luaInit},       VariableRule{"LUA_INIT_5_3", V::luaInit},
    VariableRule{"LUA_INIT_5_4", V::luaInit},       VariableRule{"LUA_PATH", V::luaTemplates},
    VariableRule{"LUA_PATH_5_2", V::luaTemplates},  VariableRule{"LUA_PATH_5_3", V::luaTemplates},
    VariableRule{"LUA_PATH_5_4", V::luaTemplates},  VariableRule{"LUA_CPATH", V::luaTemplates},
    VariableRule{"LUA_CPATH_5_2", V::luaTemplates}, VariableRule{"LUA_CPATH_5_3", V::luaTemplates},
    VariableRule{"LUA_CPATH_5_4", V::luaTemplates},
};

// R itself (the program behind Rscript, and littler's "r"): options are words, values mostly
// after a "=".
constexpr std::array<std::string_view, 3> rNames = {"r", "rscript", "rterm"};
constexpr std::array rOptions = {
    OptionRule{"-e", T::value, M::commandText}, OptionRule{"--file", T::value, M::script, true},
    OptionRule{"-f", T::value, M::script, true}, OptionRule{"--args", T::nothing, M::endOfOptions},
    OptionRule{"-d", T::value, M::uncertain}, OptionRule{"--debugger", T::value, M::uncertain},
    OptionRule{"--interactive", T::nothing, M::interactive}, OptionRule{"-g", T::value},
    OptionRule{"--gui", T::value}, OptionRule{"--encoding", T::value}, OptionRule{"--default-packages", T::value},
    OptionRule{"--verbose"}, OptionRule{"--version"}, OptionRule{"--help"}, OptionRule{"-h"}, OptionRule{"--save"},
    OptionRule{"--no-save"}, OptionRule{"--no-environ"}, OptionRule{"--no-site-file"}, OptionRule{"--no-init-file"},
    OptionRule{"--restore"}, OptionRule{"--no-restore"}, OptionRule{"--no-restore-data"},
    OptionRule{"--no-restore-history"}, OptionRule{"--vanilla"}, OptionRule{"--no-readline"}, OptionRule{"-q"},
    OptionRule{"--quiet"}, OptionRule{"--silent"}, OptionRule{"--no-echo"}, OptionRule{"--slave"},
    OptionRule{"--min-vsize", T::value}, OptionRule{"--max-vsize", T::value}, OptionRule{"--min-nsize", T::value},
    OptionRule{"--max-nsize", T::value}, OptionRule{"--max-ppsize", T::value},
};
constexpr std::array rVariables = {
    VariableRule{"R_PROFILE_USER", V::codeFile}, VariableRule{"R_PROFILE", V::codeFile},
    VariableRule{"R_ENVIRON_USER", V::codeFile}, VariableRule{"R_ENVIRON", V::codeFile},
    VariableRule{"R_LIBS", V::codePath},         VariableRule{"R_LIBS_USER", V::codePath},
    VariableRule{"R_LIBS_SITE", V::codePath},
};

constexpr std::array<std::string_view, 1> guileNames = {"guile"};
constexpr std::array guileOptions = {
    OptionRule{"-s", T::value, M::script, true}, OptionRule{"-c", T::value, M::commandText, true},
    OptionRule{"-l", T::value, M::codeFile},     OptionRule{"-L", T::value, M::codeFolder},
    OptionRule{"-C", T::value, M::codeFolder},   OptionRule{"-e", T::value}, OptionRule{"-x", T::value},
    OptionRule{"-ds"}, OptionRule{"-q"}, OptionRule{"-h"}, OptionRule{"--help"}, OptionRule{"-v"},
    OptionRule{"--version"}, OptionRule{"--debug"}, OptionRule{"--no-debug"}, OptionRule{"--auto-compile"},
    OptionRule{"--fresh-auto-compile"}, OptionRule{"--no-auto-compile"}, OptionRule{"--r6rs"},
    OptionRule{"--r7rs"}, OptionRule{"--language", T::value}, OptionRule{"--use-srfi", T::value},
    OptionRule{"--listen", T::nothing, M::uncertain},
};
constexpr std::array guileVariables = {
    VariableRule{"GUILE_LOAD_PATH", V::codePath}, VariableRule{"GUILE_LOAD_COMPILED_PATH", V::codePath},
    VariableRule{"GUILE_EXTENSIONS_PATH", V::codePath},
};

constexpr std::array<std::string_view, 1> phpNames = {"php"};
constexpr std::array phpOptions = {
    OptionRule{"-a", T::nothing, M::interactive}, OptionRule{"-C"}, OptionRule{"-q"}, OptionRule{"-n"},
    OptionRule{"-e"}, OptionRule{"-h"}, OptionRule{"-H"}, OptionRule{"-i"}, OptionRule{"-l"}, OptionRule{"-m"},
    OptionRule{"-s"}, OptionRule{"-v"}, OptionRule{"-w"}, OptionRule{"--ini"},
    OptionRule{"-f", T::value, M::script}, OptionRule{"-r", T::value, M::commandText},
    OptionRule{"-B", T::value, M::commandText}, OptionRule{"-R", T::value, M::commandText},
    OptionRule{"-E", T::value, M::commandText}, OptionRule{"-F", T::value, M::codeFile},
    OptionRule{"-c", T::value, M::codePath}, OptionRule{"-z", T::value, M::codeFile},
    OptionRule{"-t", T::value, M::codeFolder}, OptionRule{"-S", T::value, M::mainModule},
    OptionRule{"-d", T::value, M::uncertain}, OptionRule{"-b", T::value, M::uncertain},
    OptionRule{"--rf", T::value}, OptionRule{"--rc", T::value}, OptionRule{"--re", T::value},
    OptionRule{"--rz", T::value}, OptionRule{"--ri", T::value},
};
constexpr std::array phpVariables = {VariableRule{"PHPRC", V::codePath}, VariableRule{"PHP_INI_SCAN_DIR", V::codePath}};

// PowerShell's parameters ignore case and may be written with one dash or two.
constexpr std::array<std::string_view, 2> pwshNames = {"pwsh", "pwsh-preview"};
constexpr std::array pwshOptions = {
    OptionRule{"-file", T::value, M::script, true},    OptionRule{"-f", T::value, M::script, true},
    OptionRule{"-command", T::value, M::commandText, true}, OptionRule{"-c", T::value, M::commandText, true},
    OptionRule{"-encodedcommand", T::value, M::commandText, true}, OptionRule{"-e", T::value, M::commandText, true},
    OptionRule{"-ec", T::value, M::commandText, true}, OptionRule{"-configurationfile", T::value, M::codeFile},
    OptionRule{"-settingsfile", T::value, M::codeFile}, OptionRule{"-settings", T::value, M::codeFile},
    OptionRule{"-workingdirectory", T::value, M::uncertain}, OptionRule{"-wd", T::value, M::uncertain},
    OptionRule{"-noexit", T::nothing, M::interactive}, OptionRule{"-noe", T::nothing, M::interactive},
    OptionRule{"-interactive", T::nothing, M::interactive}, OptionRule{"-i", T::nothing, M::interactive},
    OptionRule{"-configurationname", T::value}, OptionRule{"-config", T::value},
    OptionRule{"-custompipename", T::value}, OptionRule{"-executionpolicy", T::value}, OptionRule{"-ex", T::value},
    OptionRule{"-ep", T::value}, OptionRule{"-inputformat", T::value}, OptionRule{"-inp", T::value},
    OptionRule{"-if", T::value}, OptionRule{"-outputformat", T::value}, OptionRule{"-o", T::value},
    OptionRule{"-of", T::value}, OptionRule{"-windowstyle", T::value}, OptionRule{"-w", T::value},
    OptionRule{"-login"}, OptionRule{"-l"}, OptionRule{"-mta"}, OptionRule{"-sta"}, OptionRule{"-nologo"},
    OptionRule{"-nol"}, OptionRule{"-noprofile"}, OptionRule{"-nop"}, OptionRule{"-noninteractive"},
    OptionRule{"-noni"}, OptionRule{"-version"}, OptionRule{"-v"}, OptionRule{"-help"}, OptionRule{"-h"},
    OptionRule{"-?"},
};

// Java: options are words; some are written as a prefix with their value after it.
constexpr std::array<std::string_view, 1> javaNames = {"java"};
constexpr std::array javaOptions = {
    OptionRule{"-jar", T::value, M::script, true},
    OptionRule{"-cp", T::value, M::classPath}, OptionRule{"-classpath", T::value, M::classPath},
    OptionRule{"--class-path", T::value, M::classPath},
    OptionRule{"-p", T::value, M::codePath}, OptionRule{"--module-path", T::value, M::codePath},
    OptionRule{"--upgrade-module-path", T::value, M::codePath},
    OptionRule{"-m", T::value, M::flag, true}, OptionRule{"--module", T::value, M::flag, true},
    OptionRule{"--add-modules", T::value}, OptionRule{"--limit-modules", T::value},
    OptionRule{"--add-reads", T::value}, OptionRule{"--add-exports", T::value}, OptionRule{"--add-opens", T::value},
    OptionRule{"--enable-native-access", T::value}, OptionRule{"--source", T::value},
    OptionRule{"-d", T::value}, OptionRule{"--describe-module", T::value},
    OptionRule{"--patch-module", T::value, M::uncertain},
    OptionRule{"-version"}, OptionRule{"--version"}, OptionRule{"-showversion"}, OptionRule{"--show-version"},
    OptionRule{"-help"}, OptionRule{"-h"}, OptionRule{"-?"}, OptionRule{"--help"}, OptionRule{"--help-extra"},
    OptionRule{"--dry-run"}, OptionRule{"--validate-modules"}, OptionRule{"--list-modules"},
    OptionRule{"--show-module-resolution"}, OptionRule{"--disable-@files"}, OptionRule{"--enable-preview"},
    OptionRule{"-server"}, OptionRule{"-client"}, OptionRule{"-d64"}, OptionRule{"-d32"}, OptionRule{"-esa"},
    OptionRule{"-dsa"}, OptionRule{"-enablesystemassertions"}, OptionRule{"-disablesystemassertions"},
    OptionRule{"-Djava.library.path=", T::attached, M::codePath, false, true},
    OptionRule{"-Djava.ext.dirs=", T::attached, M::codePath, false, true},
    OptionRule{"-Djava.system.class.loader=", T::attached, M::uncertain, false, true},
    OptionRule{"-D", T::attached, M::flag, false, true},
    OptionRule{"-Xbootclasspath/a:", T::attached, M::codePath, false, true},
    OptionRule{"-Xbootclasspath/p:", T::attached, M::codePath, false, true},
    OptionRule{"-Xbootclasspath:", T::attached, M::codePath, false, true},
    OptionRule{"-XX:Flags=", T::attached, M::uncertain, false, true},
    OptionRule{"-XX:VMOptionsFile=", T::attached, M::uncertain, false, true},
    OptionRule{"-X", T::attached, M::flag, false, true},
    OptionRule{"-javaagent:", T::attached, M::agentFile, false, true},
    OptionRule{"-agentpath:", T::attached, M::agentFile, false, true},
    OptionRule{"-agentlib:", T::attached, M::flag, false, true},
    OptionRule{"-verbose", T::attached, M::flag, false, true},
    OptionRule{"-splash:", T::attached, M::flag, false, true},
    OptionRule{"-ea", T::attached, M::flag, false, true}, OptionRule{"-da", T::attached, M::flag, false, true},
    OptionRule{"-enableassertions", T::attached, M::flag, false, true},
    OptionRule{"-disableassertions", T::attached, M::flag, false, true},
    OptionRule{"-J", T::attached, M::uncertain, false, true}, OptionRule{"-R", T::attached, M::uncertain, false, true},
    OptionRule{"@", T::attached, M::uncertain, false, true},  // options read from a file
};
constexpr std::array<std::string_view, 1> jshellNames = {"jshell"};
constexpr std::array jshellOptions = {
    OptionRule{"--class-path", T::value, M::classPath}, OptionRule{"--module-path", T::value, M::codePath},
    OptionRule{"--add-modules", T::value}, OptionRule{"--add-exports", T::value}, OptionRule{"--feedback", T::value},
    OptionRule{"--startup", T::value, M::loadPathLibrary}, OptionRule{"--execution", T::value, M::uncertain},
    OptionRule{"--enable-preview"}, OptionRule{"--no-startup"}, OptionRule{"-q"}, OptionRule{"-s"}, OptionRule{"-v"},
    OptionRule{"-h"}, OptionRule{"-?"}, OptionRule{"--help"}, OptionRule{"-X"}, OptionRule{"--help-extra"},
    OptionRule{"--version"}, OptionRule{"--show-version"},
    OptionRule{"-C", T::attached, M::flag, false, true}, OptionRule{"-J", T::attached, M::uncertain, false, true},
    OptionRule{"-R", T::attached, M::uncertain, false, true},
};
constexpr std::array javaVariables = {
    VariableRule{"CLASSPATH", V::classPath}, VariableRule{"JAVA_TOOL_OPTIONS", V::optionText},
    VariableRule{"_JAVA_OPTIONS", V::optionText}, VariableRule{"JDK_JAVA_OPTIONS", V::optionText},
};

constexpr std::array<std::string_view, 5> awkNames = {"awk", "mawk", "gawk", "nawk", "original-awk"};
constexpr std::array awkOptions = {
    OptionRule{"-f", T::value, M::script}, OptionRule{"--file", T::value, M::script},
    OptionRule{"-E", T::value, M::script, true}, OptionRule{"--exec", T::value, M::script, true},
    OptionRule{"-e", T::value, M::programText}, OptionRule{"--source", T::value, M::programText},
    OptionRule{"-i", T::value, M::library}, OptionRule{"--include", T::value, M::library},
    OptionRule{"-l", T::value, M::uncertain}, OptionRule{"--load", T::value, M::uncertain},
    OptionRule{"-W", T::value, M::uncertain},  // mawk's: "-W exec file" among others
    OptionRule{"-v", T::value}, OptionRule{"--assign", T::value}, OptionRule{"-F", T::value},
    OptionRule{"--field-separator", T::value},
    OptionRule{"-b"}, OptionRule{"-c"}, OptionRule{"-C"}, OptionRule{"-g"}, OptionRule{"-h"}, OptionRule{"-M"},
    OptionRule{"-n"}, OptionRule{"-N"}, OptionRule{"-O"}, OptionRule{"-P"}, OptionRule{"-r"}, OptionRule{"-s"},
    OptionRule{"-S"}, OptionRule{"-t"}, OptionRule{"-V"}, OptionRule{"-Y"}, OptionRule{"-d", T::attached},
    OptionRule{"-D", T::attached}, OptionRule{"-o", T::attached}, OptionRule{"-p", T::attached},
    OptionRule{"-L", T::attached}, OptionRule{"--posix"}, OptionRule{"--traditional"}, OptionRule{"--version"},
    OptionRule{"--help"}, OptionRule{"--sandbox"}, OptionRule{"--characters-as-bytes"}, OptionRule{"--lint"},
};
constexpr std::array awkVariables = {VariableRule{"AWKPATH", V::codePath}, VariableRule{"AWKLIBPATH", V::codePath}};

constexpr std::array<std::string_view, 1> osascriptNames = {"osascript"};
constexpr std::array osascriptOptions = {
    OptionRule{"-e", T::value, M::commandText}, OptionRule{"-l", T::value}, OptionRule{"-s", T::value},
    OptionRule{"-i", T::nothing, M::interactive},
};

constexpr std::array syntaxes = {
    InterpreterSyntax{.canonical = "bash", .names = bashNames, .shell = true, .plusOptions = true,
                      .options = bashOptions, .variables = bashVariables},
    InterpreterSyntax{.canonical = "sh", .names = posixShellNames, .versioned = false, .shell = true,
                      .plusOptions = true, .options = posixShellOptions, .variables = posixShellVariables},
    InterpreterSyntax{.canonical = "zsh", .names = zshNames, .shell = true, .plusOptions = true,
                      .anyLetterIsFlag = true, .unknownLongWithValueIsFlag = true, .options = letterShellOptions,
                      .variables = zshVariables},
    InterpreterSyntax{.canonical = "ksh", .names = kshNames, .shell = true, .plusOptions = true,
                      .anyLetterIsFlag = true, .options = letterShellOptions, .variables = kshVariables},
    InterpreterSyntax{.canonical = "fish", .names = fishNames, .shell = true, .options = fishOptions},
    InterpreterSyntax{.canonical = "tcsh", .names = cshNames, .shell = true, .options = cshOptions},
    InterpreterSyntax{.canonical = "python", .names = pythonNames, .options = pythonOptions,
                      .variables = pythonVariables},
    InterpreterSyntax{.canonical = "perl", .names = perlNames, .options = perlOptions, .variables = perlVariables},
    InterpreterSyntax{.canonical = "ruby", .names = rubyNames, .options = rubyOptions, .variables = rubyVariables},
    InterpreterSyntax{.canonical = "node", .names = nodeNames, .style = Style::words,
                      .unknownLongWithValueIsFlag = true, .options = nodeOptions, .variables = nodeVariables},
    InterpreterSyntax{.canonical = "deno", .names = denoNames, .style = Style::words,
                      .unknownLongWithValueIsFlag = true, .positional = Positional::subcommand,
                      .options = denoOptions, .variables = denoVariables, .subcommands = denoSubcommands},
    InterpreterSyntax{.canonical = "bun", .names = bunNames, .style = Style::words,
                      .unknownLongWithValueIsFlag = true, .positional = Positional::subcommand,
                      .options = bunOptions, .subcommands = bunSubcommands},
    InterpreterSyntax{.canonical = "tclsh", .names = tclshNames, .style = Style::words,
                      .unknownOptionIsInteractive = true, .options = tclshOptions, .variables = tclVariables},
    InterpreterSyntax{.canonical = "wish", .names = wishNames, .style = Style::words, .options = wishOptions,
                      .variables = tclVariables},
    InterpreterSyntax{.canonical = "expect", .names = expectNames, .options = expectOptions,
                      .variables = tclVariables},
    InterpreterSyntax{.canonical = "lua", .names = luaNames, .options = luaOptions, .variables = luaVariables},
    InterpreterSyntax{.canonical = "luajit", .names = luajitNames, .options = luaOptions,
                      .variables = luaVariables},
    InterpreterSyntax{.canonical = "r", .names = rNames, .versioned = false, .style = Style::words,
                      .options = rOptions, .variables = rVariables},
    InterpreterSyntax{.canonical = "guile", .names = guileNames, .style = Style::words, .options = guileOptions,
                      .variables = guileVariables},
    InterpreterSyntax{.canonical = "php", .names = phpNames, .options = phpOptions, .variables = phpVariables},
    InterpreterSyntax{.canonical = "pwsh", .names = pwshNames, .style = Style::words, .ignoresCase = true,
                      .options = pwshOptions},
    InterpreterSyntax{.canonical = "java", .names = javaNames, .style = Style::words,
                      .positional = Positional::javaMain, .options = javaOptions, .variables = javaVariables},
    InterpreterSyntax{.canonical = "jshell", .names = jshellNames, .style = Style::words,
                      .positional = Positional::scripts, .options = jshellOptions, .variables = javaVariables},
    InterpreterSyntax{.canonical = "awk", .names = awkNames, .positional = Positional::awkProgram,
                      .options = awkOptions, .variables = awkVariables},
    InterpreterSyntax{.canonical = "osascript", .names = osascriptNames, .options = osascriptOptions},
};

// Whatever may follow a name as its version: digits, dots and dashes, and the letters of a
// pre-release ("luajit-2.1.0-beta3"), as long as a digit, a dot or a dash comes first.
bool isVersion(std::string_view rest) {
    if (rest.empty()) return true;
    const char first = rest.front();
    if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '.' || first == '-')) return false;
    return std::ranges::all_of(rest, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

bool namesInterpreter(const InterpreterSyntax& syntax, std::string_view name) {
    return std::ranges::any_of(syntax.names, [&](std::string_view known) {
        if (name == known) return true;
        return syntax.versioned && name.starts_with(known) && name.size() > known.size() &&
               isVersion(name.substr(known.size()));
    });
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits `text` on `separator`; an empty part is kept (it names the working folder for most paths).
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return parts;
        at = end + 1;
    }
}

// A library written as a path ("./boot.rb", "/usr/lib/x.js"), not a name looked up ("json", "dotenv/config").
bool looksLikePath(std::string_view name) { return name.starts_with('/') || name.starts_with('.'); }

// One reading of a command line and then of the environment.
class Reader {
public:
    explicit Reader(const InterpreterSyntax& syntax) : syntax_(syntax) {}

    void readArguments(std::span<const std::string> arguments) {
        arguments_ = arguments;
        std::size_t at = 1;  // the program's own name first
        bool optionsEnded = false;
        while (at < arguments_.size() && !done_) {
            const std::string& argument = arguments_[at++];
            if (!optionsEnded && argument == "--") {
                optionsEnded = true;
                continue;
            }
            if (!optionsEnded && isOption(argument)) {
                option(argument, at);
            } else {
                positional(argument);
            }
        }
    }

    void readEnvironment(const std::map<std::string, std::string>& environment) {
        if (ignoresEnvironment_) return;
        for (const VariableRule& rule : syntax_.variables) {
            const auto found = environment.find(std::string(rule.name));
            if (found != environment.end() && !found->second.empty()) variable(rule, found->second);
        }
    }

    InterpreterCommand finish() {
        if (searchesModules_ && !safePath_) command_.searchesWorkingFolder = true;
        // A main class is found in the class path, which is the working folder when none is given.
        if (mainClass_ && !sawClassPath_) command_.searchesWorkingFolder = true;
        // Deno and bun read a configuration of their own in the working folder (imports, scripts).
        if (syntax_.positional == Positional::subcommand && !safePath_) command_.searchesWorkingFolder = true;
        return std::move(command_);
    }

private:
    bool isOption(const std::string& argument) const {
        if (argument.size() < 2) return false;  // "-" alone is the standard input
        return argument.front() == '-' || (syntax_.plusOptions && argument.front() == '+');
    }

    // The rule spelled `spelling`, or with `prefixesToo` the longest prefix rule it begins with.
    const OptionRule* find(std::string_view spelling, bool prefixesToo) const {
        const std::string folded = syntax_.ignoresCase ? lowercase(spelling) : std::string(spelling);
        const OptionRule* longestPrefix = nullptr;
        for (const OptionRule& rule : syntax_.options) {
            if (!rule.isPrefix && rule.spelling == folded) return &rule;
            if (prefixesToo && rule.isPrefix && std::string_view(folded).starts_with(rule.spelling) &&
                (longestPrefix == nullptr || rule.spelling.size() > longestPrefix->spelling.size())) {
                longestPrefix = &rule;
            }
        }
        return longestPrefix;
    }

    void option(const std::string& argument, std::size_t& at) {
        if (syntax_.unknownOptionIsInteractive && find(argument, false) == nullptr) {
            // tclsh: the arguments are then the interactive shell's own.
            command_.runsCommandText = true;
            done_ = true;
        } else if (syntax_.style == Style::words || argument.starts_with("--")) {
            word(argument, at);
        } else {
            cluster(argument, at);
        }
    }

    // A whole-word option: "-jar", "--eval=x", "-Dname=value".
    void word(const std::string& argument, std::size_t& at) {
        if (const OptionRule* rule = find(argument, false)) {
            apply(*rule, argument, std::nullopt, at);
            return;
        }
        const std::size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            const std::string_view name = std::string_view(argument).substr(0, equals);
            if (const OptionRule* rule = find(name, false)) {
                // A flag given a value is no flag this table knows, unless what it means holds anyway.
                if (rule->takes == Takes::nothing && rule->means == Means::flag) {
                    setUncertain(argument);
                } else {
                    apply(*rule, name, std::string_view(argument).substr(equals + 1), at);
                }
                return;
            }
        }
        if (const OptionRule* rule = find(argument, true); rule != nullptr && rule->isPrefix) {
            apply(*rule, rule->spelling, std::string_view(argument).substr(rule->spelling.size()), at);
            return;
        }
        // A value in the same argument cannot take the next one's place, so an option of that form
        // that the table does not know changes nothing it judges.
        if (equals != std::string::npos && syntax_.unknownLongWithValueIsFlag) return;
        setUncertain(argument);
    }

    // Short options run together: "-Bc", "-Wignore", "-lane", "+o".
    void cluster(const std::string& argument, std::size_t& at) {
        for (std::size_t i = 1; i < argument.size() && !done_; ++i) {
            const std::string spelling{'-', argument[i]};
            const OptionRule* rule = find(spelling, false);
            if (rule == nullptr) {
                if (syntax_.anyLetterIsFlag && std::isalnum(static_cast<unsigned char>(argument[i]))) continue;
                setUncertain(std::string{argument.front(), argument[i]});
                return;
            }
            const std::string_view rest = std::string_view(argument).substr(i + 1);
            switch (rule->takes) {
            case Takes::nothing:
                apply(*rule, spelling, std::nullopt, at);
                break;
            case Takes::value:
                apply(*rule, spelling, rest.empty() ? std::nullopt : std::optional(rest), at);
                return;
            case Takes::attached:
                apply(*rule, spelling, rest, at);
                return;
            case Takes::attachedDigits: {
                const auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == 'x' || c == 'X'; };
                const std::size_t end = std::ranges::find_if_not(rest, digit) - rest.begin();
                apply(*rule, spelling, rest.substr(0, end), at);
                i += end;
                break;
            }
            }
        }
    }

    // `value` is the value written in the option's own argument; a value option without one takes
    // the next argument.
    void apply(const OptionRule& rule, std::string_view spelling, std::optional<std::string_view> value,
               std::size_t& at) {
        if (rule.takes == Takes::value && !value) {
            if (at >= arguments_.size()) {
                setUncertain(std::string(spelling));  // the interpreter refuses it; nothing is certain
                return;
            }
            value = arguments_[at++];
        }
        const std::string_view text = value.value_or("");
        switch (rule.means) {
        case Means::flag:
            break;
        case Means::script:
            if (command_.script) {
                add(text, NamedCodeKind::file, spelling);
            } else {
                command_.script = std::string(text);
            }
            break;
        case Means::codeFile:
            add(text, NamedCodeKind::file, spelling);
            break;
        case Means::agentFile:
            add(text.substr(0, text.find('=')), NamedCodeKind::file, spelling);
            break;
        case Means::codeFolder:
            add(text, NamedCodeKind::folder, spelling);
            break;
        case Means::classPath:
            sawClassPath_ = true;
            addPath(text, ':', spelling);
            break;
        case Means::codePath:
            addPath(text, ':', spelling);
            break;
        case Means::library:
        case Means::loadPathLibrary:
            if (looksLikePath(text)) {
                add(text, NamedCodeKind::file, spelling);
            } else if (rule.means == Means::library) {
                searchesModules_ = true;
            }
            break;
        case Means::module:
            searchesModules_ = true;
            break;
        case Means::mainModule:
            searchesModules_ = true;
            command_.runsModule = true;
            break;
        case Means::commandText:
            command_.runsCommandText = true;
            commandGiven_ = true;
            break;
        case Means::statement:
        case Means::interactive:
            command_.runsCommandText = true;
            break;
        case Means::programText:
            programText(text);
            break;
        case Means::commandNext:
            commandNext_ = true;
            break;
        case Means::standardInput:
            command_.runsCommandText = true;
            standardInput_ = true;
            break;
        case Means::ignoresEnvironment:
            ignoresEnvironment_ = true;
            break;
        case Means::safePath:
            safePath_ = true;
            break;
        case Means::isolated:
            ignoresEnvironment_ = true;
            safePath_ = true;
            break;
        case Means::uncertain:
            setUncertain(std::string(spelling));
            break;
        case Means::endOfOptions:
            done_ = true;
            break;
        }
        if (rule.endsOptions) done_ = true;
    }

    void positional(const std::string& argument) {
        done_ = true;  // whatever follows belongs to the script or the command
        if (commandNext_) {
            command_.runsCommandText = true;  // the shell's command text
            return;
        }
        if (standardInput_ || commandGiven_) return;  // arguments of the command
        if (command_.script) {
            if (syntax_.positional == Positional::scripts) {
                add(argument, NamedCodeKind::file, "script");
                done_ = false;
            }
            return;  // the script's arguments
        }
        if (argument == "-") {
            command_.runsCommandText = true;
            return;
        }
        switch (syntax_.positional) {
        case Positional::script:
            break;
        case Positional::awkProgram:
            if (!command_.isSelfContained) programText(argument);
            return;
        case Positional::javaMain:
            if (!argument.ends_with(".java")) {
                mainClass_ = true;
                command_.runsModule = true;
                return;
            }
            break;
        case Positional::subcommand:
            if (!subcommandSeen_) {
                subcommandSeen_ = true;
                if (subcommand(argument)) return;
            }
            break;
        case Positional::scripts:
            done_ = false;
            break;
        }
        command_.script = argument;
    }

    // True when `argument` was a subcommand: the script, if any, follows it.
    bool subcommand(const std::string& argument) {
        for (const Subcommand& known : syntax_.subcommands) {
            if (known.name != argument) continue;
            if (known.means == Means::script) {
                done_ = false;
            } else {
                command_.runsCommandText = true;
            }
            return true;
        }
        // Another subcommand (one that installs or fetches code) unless it is written as a file.
        if (argument.find_first_of("./") != std::string::npos) return false;
        setUncertain(argument);
        return true;
    }

    void programText(std::string_view text) {
        // An awk program can load code only through gawk's directives.
        if (text.find("@load") != std::string_view::npos || text.find("@include") != std::string_view::npos) {
            setUncertain("@load");
        }
        command_.isSelfContained = true;
    }

    void variable(const VariableRule& rule, std::string_view value) {
        const std::string_view source = rule.name;
        switch (rule.means) {
        case VariableMeans::codeFile:
            add(value, NamedCodeKind::file, source);
            break;
        case VariableMeans::codeFolder:
            add(value, NamedCodeKind::folder, source);
            break;
        case VariableMeans::codePath:
            addPath(value, ':', source);
            break;
        case VariableMeans::tclPath:
            for (const std::string_view part : split(value, ' ')) {
                if (!part.empty()) add(part, NamedCodeKind::folder, source);
            }
            break;
        case VariableMeans::luaTemplates:
            for (const std::string_view part : split(value, ';')) {
                if (part.empty()) continue;  // ";;" stands for the built-in places
                const std::string_view folder = part.substr(0, part.find('?'));
                const std::size_t slash = folder.rfind('/');
                add(slash == std::string_view::npos ? "." : folder.substr(0, slash + 1), NamedCodeKind::folder, source);
            }
            break;
        case VariableMeans::luaInit:
            if (value.starts_with('@')) {
                add(value.substr(1), NamedCodeKind::file, source);
            } else {
                command_.runsCommandText = true;
            }
            break;
        case VariableMeans::classPath:
            if (!sawClassPath_) {
                sawClassPath_ = true;
                addPath(value, ':', source);
            }
            break;
        case VariableMeans::optionText:
            setUncertain(std::string(source));
            break;
        case VariableMeans::interactive:
            command_.runsCommandText = true;
            break;
        case VariableMeans::safePath:
            safePath_ = true;
            break;
        }
    }

    void setUncertain(std::string why) {
        if (!command_.uncertainty) command_.uncertainty = std::move(why);
        done_ = true;
    }

    void add(std::string_view name, NamedCodeKind kind, std::string_view source) {
        command_.code.push_back(NamedCode{std::string(name.empty() ? "." : name), kind, std::string(source)});
    }

    // Files or folders separated by `separator`; an empty entry is the working folder, and a class
    // path's "folder/*" (all the jars there) is the folder.
    void addPath(std::string_view value, char separator, std::string_view source) {
        for (std::string_view part : split(value, separator)) {
            if (part.ends_with("/*")) part.remove_suffix(2);
            add(part, NamedCodeKind::folder, source);
        }
    }

    const InterpreterSyntax& syntax_;
    std::span<const std::string> arguments_;
    InterpreterCommand command_;
    bool done_ = false;
    bool commandNext_ = false;
    bool commandGiven_ = false;
    bool standardInput_ = false;
    bool ignoresEnvironment_ = false;
    bool safePath_ = false;
    bool searchesModules_ = false;
    bool sawClassPath_ = false;
    bool mainClass_ = false;
    bool subcommandSeen_ = false;
};

}  // namespace

const InterpreterSyntax* interpreterSyntax(std::string_view name) {
    for (const InterpreterSyntax& syntax : syntaxes) {
        if (namesInterpreter(syntax, name)) return &syntax;
    }
    return nullptr;
}

bool isShell(const InterpreterSyntax& syntax) { return syntax.shell; }

std::vector<std::string_view> interpreterNames() {
    std::vector<std::string_view> names;
    for (const InterpreterSyntax& syntax : syntaxes) names.insert(names.end(), syntax.names.begin(), syntax.names.end());
    return names;
}

std::span<const std::string_view> interpreterCodeVariables(const InterpreterSyntax& syntax) {
    static const auto names = [] {
        std::vector<std::vector<std::string_view>> all;
        for (const InterpreterSyntax& each : syntaxes) {
            std::vector<std::string_view> variables;
            for (const VariableRule& rule : each.variables) variables.push_back(rule.name);
            all.push_back(std::move(variables));
        }
        return all;
    }();
    return names[static_cast<std::size_t>(&syntax - syntaxes.data())];
}

InterpreterCommand readInterpreterCommand(const InterpreterSyntax& syntax, std::span<const std::string> arguments,
                                          const std::map<std::string, std::string>& environment) {
    Reader reader(syntax);
    reader.readArguments(arguments);
    reader.readEnvironment(environment);
    return reader.finish();
}

}  // namespace norvale::daemon
