#include "judging/interpreter_syntax.hpp"

#include <array>

namespace norvale::daemon {

// Named, not anonymous: its short aliases must not meet another file's names in a unity build.
namespace interpreter_syntax_table {

using namespace interpreter_syntax;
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
    OptionRule{"--enable-native-access", T::value}, OptionRule{"--source", T::value, M::sourceLauncher},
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
                      .splitsSourceOptionLine = true, .positional = Positional::javaMain, .options = javaOptions, .variables = javaVariables},
    InterpreterSyntax{.canonical = "jshell", .names = jshellNames, .style = Style::words, .interspersed = true,
                      .positional = Positional::scripts, .options = jshellOptions, .variables = javaVariables},
    InterpreterSyntax{.canonical = "awk", .names = awkNames, .positional = Positional::awkProgram,
                      .options = awkOptions, .variables = awkVariables},
    InterpreterSyntax{.canonical = "osascript", .names = osascriptNames, .options = osascriptOptions},
};

}  // namespace interpreter_syntax_table

std::span<const InterpreterSyntax> interpreterSyntaxes() { return interpreter_syntax_table::syntaxes; }

}  // namespace norvale::daemon
