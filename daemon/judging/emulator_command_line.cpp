#include "judging/emulator_command_line.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

#include "judging/loader_names.hpp"

namespace norvale::daemon {

// Named, not anonymous: its names must not meet another file's in a unity build.
namespace emulator_reading {

// What an option or a variable stands for.
enum class Means : std::uint8_t {
    flag,               // changes nothing that runs
    codeFile,           // names a file of code
    codeFolder,         // names a folder code is loaded from (qemu's prefix for its program's loader)
    preloadList,        // the loader's preloads: files separated by spaces or colons
    auditList,          // the loader's audit libraries: files separated by colons
    libraryPath,        // the loader's library folders, separated by colons or semicolons
    plugin,             // a qemu plugin: "[file=]<file>[,<name>=<value>...]"
    setsEnvironment,    // "<name>=<value>[,<name>=<value>...]" for the program's environment
    unsetsEnvironment,  // "<name>[,<name>...]" removed from the program's environment
    folderList,         // folders of code separated by colons
    dllOverrides,       // (wine) which modules load from which files: a native one makes its own programs anyone's
    uncertain,          // lets something else decide what runs (a debugger)
};

struct Option {
    std::string_view spelling;
    bool takesValue = false;  // the next argument
    Means means = Means::flag;
};

struct Variable {
    std::string_view name;
    Means means;
};

// qemu's user-mode emulators: every option is a word, written with one dash or two; "--" ends them.
// Debian's qemu-user names them after the architectures they emulate.
constexpr std::array<std::string_view, 35> qemuArchitectures = {
    "aarch64", "aarch64_be", "alpha",  "arm",      "armeb",    "cris",      "hexagon",     "hppa",     "i386",
    "loongarch64", "m68k",   "microblaze", "microblazeel", "mips", "mips64", "mips64el",   "mipsel",   "mipsn32",
    "mipsn32el", "nios2",    "or1k",   "ppc",      "ppc64",    "ppc64le",   "riscv32",     "riscv64",  "s390x",
    "sh4",     "sh4eb",      "sparc",  "sparc32plus", "sparc64", "x86_64",  "xtensa",      "xtensaeb"};
constexpr std::array qemuOptions = {
    Option{"-h"}, Option{"-help"}, Option{"-version"}, Option{"-singlestep"}, Option{"-one-insn-per-tb"},
    Option{"-strace"}, Option{"-perfmap"}, Option{"-jitdump"},
    Option{"-s", true}, Option{"-cpu", true}, Option{"-0", true}, Option{"-r", true}, Option{"-B", true},
    Option{"-R", true}, Option{"-d", true}, Option{"-dfilter", true}, Option{"-D", true}, Option{"-p", true},
    Option{"-seed", true}, Option{"-trace", true},
    Option{"-L", true, Means::codeFolder}, Option{"-plugin", true, Means::plugin},
    Option{"-E", true, Means::setsEnvironment}, Option{"-U", true, Means::unsetsEnvironment},
    Option{"-g", true, Means::uncertain},  // waits for a debugger, which may make it run anything
};
constexpr std::array qemuVariables = {
    Variable{"QEMU_LD_PREFIX", Means::codeFolder}, Variable{"QEMU_PLUGIN", Means::plugin},
    Variable{"QEMU_SET_ENV", Means::setsEnvironment}, Variable{"QEMU_UNSET_ENV", Means::unsetsEnvironment},
    Variable{"QEMU_GDB", Means::uncertain},
};

// box64 and box86 run x86 programs elsewhere; they read no option but these, and look a program
// named without a folder up along a path of their own.
constexpr std::array boxOptions = {Option{"-v"}, Option{"--version"}, Option{"-h"}, Option{"--help"}};
constexpr std::array boxVariables = {
    Variable{"BOX64_LD_LIBRARY_PATH", Means::libraryPath}, Variable{"BOX86_LD_LIBRARY_PATH", Means::libraryPath},
    Variable{"BOX64_LD_PRELOAD", Means::preloadList},      Variable{"BOX86_LD_PRELOAD", Means::preloadList},
    Variable{"BOX64_RCFILE", Means::codeFile},             Variable{"BOX86_RCFILE", Means::codeFile},
    Variable{"BOX64_BASH", Means::codeFile},               Variable{"BOX86_BASH", Means::codeFile},
};

// The dynamic loader run as a program: its options are whole words before the program, which it
// looks up in its library folders when named without a folder; it refuses any other "--" option
// and takes an argument that begins with a single "-" as the program.
constexpr std::array loaderOptions = {
    Option{"--list"}, Option{"--verify"}, Option{"--inhibit-cache"}, Option{"--list-tunables"},
    Option{"--list-diagnostics"}, Option{"--help"}, Option{"--version"},
    Option{"--inhibit-rpath", true}, Option{"--argv0", true}, Option{"--glibc-hwcaps-prefer", true},
    Option{"--glibc-hwcaps-mask", true},
    Option{"--library-path", true, Means::libraryPath}, Option{"--preload", true, Means::preloadList},
    Option{"--audit", true, Means::auditList},
};

// Wine runs Windows programs. Its loader ("wine", "wine64") takes the program as its first argument
// (but "--help" and "--version"), and re-executes itself through its preloader ("wine64-preloader
// /usr/lib/wine/wine64 game.exe ...") at once. The preloader loads the program its first argument
// names and takes its own name out of its arguments; wine then takes its own out as well, so that
// the process shows the Windows program's name and arguments only (the freed room at the end filled
// with empty ones). The program's code runs from memory wine fills from its file, so the file its
// command line names is all there is to judge.
constexpr std::array wineOptions = {Option{"--help"}, Option{"--version"}};
// WINEDLLPATH: folders wine loads its own modules from. WINEPREFIX (else HOME's .wine): the prefix,
// whose registry says whether wine's own programs run wine's code; read by the caller.
constexpr std::array wineVariables = {
    Variable{"WINEDLLPATH", Means::folderList}, Variable{"WINEDLLOVERRIDES", Means::dllOverrides},
    Variable{"WINEPREFIX", Means::flag}, Variable{"HOME", Means::flag},
};
// The programs wine starts by itself, from its system folder ("C:\windows\system32\services.exe"):
// a prefix (the Windows folders under ~/.wine) is made and kept by them. Their code is wine's own,
// loaded from where wine is installed, unless its module overrides say otherwise.
constexpr std::array<std::string_view, 9> wineOwnPrograms = {
    "wineboot.exe", "services.exe", "winedevice.exe", "plugplay.exe", "explorer.exe",
    "svchost.exe",  "rpcss.exe",    "conhost.exe",    "winemenubuilder.exe"};
constexpr std::array<std::string_view, 2> wineSystemFolders = {"c:\\windows\\system32\\", "c:\\windows\\syswow64\\"};
// A prefix is set up by rundll32 running setup's InstallHinfSection on wine's own setup file
// ("rundll32.exe setupapi,InstallHinfSection DefaultInstall 128 \\?\Z:\usr\share\wine\wine.inf"),
// whose commands are code: that file is judged, by its Unix path on drive Z:, the root folder.
constexpr std::string_view wineSetupRunner = "rundll32.exe";
// The set-up also has the browser register itself, and nothing else ("iexplore.exe /RegServer").
constexpr std::string_view wineBrowser = "iexplore.exe";
constexpr std::string_view wineSetupEntry = "setupapi,installhinfsection";

}  // namespace emulator_reading

struct EmulatorSyntax {
    std::string_view canonical;
    std::span<const emulator_reading::Option> options{};
    std::span<const emulator_reading::Variable> variables{};
    bool doubleDashIsSingle = false;   // "--name" is "-name" (qemu)
    bool doubleDashEndsOptions = false;  // "--" alone ends the options (qemu)
    bool looksUpBareProgram = false;   // a program named without a folder is looked up along a path
    bool loaderTokens = false;         // its names of code take the loader's tokens ($ORIGIN)
    // (wine) a program named without a "/" is a Windows name, which wine looks up in its own drives
    // and search path: only its own programs in its system folder are known.
    bool windowsNames = false;
    // (wine's preloader) once it has loaded its program it takes its own name out of its
    // arguments: unless the first one names a preloader, it names what runs.
    bool dropsOwnName = false;
};

namespace emulator_reading {

constexpr EmulatorSyntax qemu{.canonical = "qemu", .options = qemuOptions, .variables = qemuVariables,
                              .doubleDashIsSingle = true, .doubleDashEndsOptions = true};
constexpr EmulatorSyntax box{.canonical = "box", .options = boxOptions, .variables = boxVariables,
                             .looksUpBareProgram = true};
constexpr EmulatorSyntax loader{.canonical = "ld.so", .options = loaderOptions, .looksUpBareProgram = true,
                                .loaderTokens = true};
constexpr EmulatorSyntax wine{.canonical = "wine", .options = wineOptions, .variables = wineVariables,
                              .windowsNames = true};
// The preloader has no options; what it runs after wine rewrote its arguments is wine's program.
constexpr EmulatorSyntax winePreloader{.canonical = "wine-preloader", .variables = wineVariables,
                                       .windowsNames = true, .dropsOwnName = true};

// How many emulators one process may run in turn before its command line counts as unreadable.
constexpr int maxEmulatorsInTurn = 4;

// What may follow a name as its version or build: nothing, or a dash, a dot or a digit and then
// letters, digits, dots, dashes and underscores ("qemu-x86_64-static", "qemu-arm-7.2").
bool isVersionOrBuild(std::string_view rest) {
    if (rest.empty()) return true;
    const char first = rest.front();
    if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '.' || first == '-')) return false;
    return std::ranges::all_of(rest, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

bool isQemuName(std::string_view name) {
    constexpr std::string_view prefix = "qemu-";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    return std::ranges::any_of(qemuArchitectures, [&](std::string_view architecture) {
        return name.starts_with(architecture) && isVersionOrBuild(name.substr(architecture.size()));
    });
}

bool isBoxName(std::string_view name) {
    return (name.starts_with("box64") || name.starts_with("box86")) && isVersionOrBuild(name.substr(5));
}

// "wine64-preloader", "wine-preloader", "wine64-preloader.static" (the file Debian's link names).
bool isWinePreloaderName(std::string_view name) {
    return std::ranges::any_of(std::array<std::string_view, 2>{"wine-preloader", "wine64-preloader"},
                               [&](std::string_view known) {
                                   return name.starts_with(known) && isVersionOrBuild(name.substr(known.size()));
                               });
}

// "wine", "wine64"; a preloader's name is not the loader's.
bool isWineName(std::string_view name) {
    if (isWinePreloaderName(name)) return false;
    if (name.starts_with("wine64")) return isVersionOrBuild(name.substr(6));
    return name.starts_with("wine") && isVersionOrBuild(name.substr(4));
}

// "ld-linux-x86-64.so.2", "ld-linux.so.2", "ld-linux-armhf.so.3"; and "ld.so".
bool isLoaderName(std::string_view name) {
    if (name == "ld.so") return true;
    if (!name.starts_with("ld-linux")) return false;
    const std::size_t so = name.find(".so.", 8);
    return so != std::string_view::npos && so + 4 < name.size();
}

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

std::string_view fileName(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path.substr(path.rfind('/') + 1);
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The file name of a Windows name in wine's system folder ("services.exe"), lower-cased; none for
// any other name.
std::optional<std::string> inWineSystemFolder(std::string_view name) {
    const std::string folded = lowercase(name);
    for (const std::string_view folder : wineSystemFolders) {
        if (folded.starts_with(folder) && folded.find('\\', folder.size()) == std::string::npos) {
            return folded.substr(folder.size());
        }
    }
    return std::nullopt;
}

// The Unix path of a Windows path on drive Z: ("\\?\Z:\usr\share\wine\wine.inf" is
// "/usr/share/wine/wine.inf"); none for any other.
std::optional<std::string> unixPathOnDriveZ(std::string_view name) {
    if (name.starts_with("\\\\?\\")) name.remove_prefix(4);
    if (name.size() < 3 || (name[0] != 'z' && name[0] != 'Z') || name.substr(1, 2) != ":\\") return std::nullopt;
    std::string path(name.substr(2));
    std::ranges::replace(path, '\\', '/');
    return path;
}

// One emulator's reading, into the command of the whole chain.
class Reader {
public:
    Reader(const EmulatorSyntax& syntax, EmulatorCommand& command) : syntax_(syntax), command_(command) {}

    // Reads the emulator's variables and then its options from `from` on; the index of the program
    // it runs, or none (when it runs none, or the command line became uncertain).
    std::optional<std::size_t> read(std::span<const std::string> arguments, std::size_t from) {
        // qemu reads its variables first; an option given as well adds to them or replaces them.
        for (const Variable& variable : syntax_.variables) {
            const auto found = command_.environment.find(std::string(variable.name));
            if (found != command_.environment.end() && !found->second.empty()) {
                const std::string value = found->second;  // the entry may change as it is applied
                apply(variable.means, value, variable.name);
            }
        }
        std::size_t at = from;
        while (at < arguments.size() && !command_.uncertainty) {
            const std::string& argument = arguments[at];
            if (!argument.starts_with('-')) break;
            ++at;
            if (syntax_.doubleDashEndsOptions && argument == "--") break;
            const std::string_view spelling = syntax_.doubleDashIsSingle && argument.starts_with("--")
                                                  ? std::string_view(argument).substr(1)
                                                  : std::string_view(argument);
            const auto rule =
                std::ranges::find_if(syntax_.options, [&](const Option& option) { return option.spelling == spelling; });
            if (rule == syntax_.options.end()) {
                setUncertain(argument);
                break;
            }
            if (!rule->takesValue) continue;
            if (at >= arguments.size()) {
                setUncertain(argument);  // it refuses it
                break;
            }
            apply(rule->means, arguments[at++], rule->spelling);
        }
        if (command_.uncertainty || at >= arguments.size()) return std::nullopt;
        const std::string& program = arguments[at];
        if (syntax_.windowsNames && program.find('/') == std::string::npos) {
            // Wine's own program runs wine's code, which its own path vouches for; any other
            // Windows name is found where wine looks, which this reading does not follow.
            if (!wineOwnProgram(arguments.subspan(at)) || nativeModules_) {
                setUncertain("program looked up: " + program);
            } else {
                command_.winesOwnProgram = program;
            }
            return std::nullopt;
        }
        if (syntax_.looksUpBareProgram && program.find('/') == std::string::npos) {
            setUncertain("program looked up: " + program);
            return std::nullopt;
        }
        if (syntax_.loaderTokens) {
            for (NamedCode& named : code_) named.name = withLoaderTokens(named.name, program);
        }
        return at;
    }

    // Adds its own code to the command's; a name that emulators in turn read alike (wine and its
    // preloader share their variables) is named once.
    void finish() {
        for (NamedCode& named : code_) {
            if (std::ranges::find(command_.code, named) == command_.code.end()) command_.code.push_back(std::move(named));
        }
    }

private:
    void apply(Means means, std::string_view value, std::string_view source) {
        switch (means) {
        case Means::flag:
            break;
        case Means::codeFile:
            add(value, NamedCodeKind::file, source);
            break;
        case Means::codeFolder:
            add(value, NamedCodeKind::folder, source);
            break;
        case Means::preloadList:
        case Means::auditList:
            // A bare name is looked up in the library folders, which are judged as such.
            for (const std::string_view entry :
                 loaderEntries(value, means == Means::preloadList ? LoaderList::preload : LoaderList::audit)) {
                if (entry.find('/') != std::string_view::npos) add(entry, NamedCodeKind::file, source);
            }
            break;
        case Means::libraryPath:
            for (const std::string_view entry : loaderEntries(value, LoaderList::libraryPath)) {
                add(entry, NamedCodeKind::folder, source);
            }
            break;
        case Means::plugin:
            plugin(value, source);
            break;
        case Means::setsEnvironment:
            for (const std::string_view entry : split(value, ',')) {
                const std::size_t equals = entry.find('=');
                if (equals == std::string_view::npos || equals == 0) {
                    setUncertain(std::string(source));  // it refuses it
                    return;
                }
                command_.environment.insert_or_assign(std::string(entry.substr(0, equals)),
                                                      std::string(entry.substr(equals + 1)));
            }
            break;
        case Means::unsetsEnvironment:
            for (const std::string_view name : split(value, ',')) command_.environment.erase(std::string(name));
            break;
        case Means::folderList:
            for (const std::string_view folder : split(value, ':')) add(folder, NamedCodeKind::folder, source);
            break;
        case Means::dllOverrides:
            // "<module>[,<module>...]=<order>[;...]", an order of "n" (native: a file of the
            // prefix's), "b" (wine's own) or nothing (none at all). Only a native one changes code.
            for (const std::string_view entry : split(value, ';')) {
                const std::size_t equals = entry.find('=');
                const std::string_view order = equals == std::string_view::npos ? "" : entry.substr(equals + 1);
                if (order.find_first_of("nN") != std::string_view::npos) nativeModules_ = true;
            }
            break;
        case Means::uncertain:
            setUncertain(std::string(source));
            break;
        }
    }

    // Whether `command` (a Windows name and its arguments) runs one of wine's own programs, or wine's
    // setup of a prefix from a file, which is then code the process runs.
    bool wineOwnProgram(std::span<const std::string> command) {
        // Without the empty arguments wine's rewrite of its command line leaves at the end.
        while (command.size() > 1 && command.back().empty()) command = command.first(command.size() - 1);
        const std::optional<std::string> name = inWineSystemFolder(command.front());
        if (!name) return false;
        if (std::ranges::find(wineOwnPrograms, *name) != wineOwnPrograms.end()) return true;
        if (*name == wineBrowser) return command.size() == 2 && lowercase(command[1]) == "/regserver";
        // rundll32.exe setupapi,InstallHinfSection <section> <mode> <file>
        if (*name != wineSetupRunner || command.size() != 5 || lowercase(command[1]) != wineSetupEntry) return false;
        const std::optional<std::string> file = unixPathOnDriveZ(command[4]);
        if (!file) return false;
        add(*file, NamedCodeKind::file, command[1]);
        return true;
    }

    // "[file=]<file>[,<name>=<value>...]": the file is the first part unless a part names it.
    // A doubled comma stands for a comma in a value, which this reading does not follow.
    void plugin(std::string_view value, std::string_view source) {
        if (value.find(",,") != std::string_view::npos) {
            setUncertain(std::string(source));
            return;
        }
        std::optional<std::string_view> file;
        const std::vector<std::string_view> parts = split(value, ',');
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].starts_with("file=")) {
                file = parts[i].substr(5);
            } else if (i == 0 && parts[i].find('=') == std::string_view::npos) {
                file = parts[i];
            }
        }
        if (!file || file->empty()) {
            setUncertain(std::string(source));
            return;
        }
        add(*file, NamedCodeKind::file, source);
    }

    void add(std::string_view name, NamedCodeKind kind, std::string_view source) {
        // An empty entry of a folder list is the working folder.
        code_.push_back(NamedCode{std::string(name.empty() ? "." : name), kind, std::string(source)});
    }

    void setUncertain(std::string why) {
        if (!command_.uncertainty) command_.uncertainty = std::move(why);
    }

    const EmulatorSyntax& syntax_;
    EmulatorCommand& command_;
    std::vector<NamedCode> code_;  // this emulator's own, until its program is known
    bool nativeModules_ = false;  // wine's module overrides let a module load from a file of the prefix's
};

constexpr std::size_t variableCount = qemuVariables.size() + boxVariables.size() + wineVariables.size();
constexpr std::array<std::string_view, variableCount> allVariables = [] {
    std::array<std::string_view, variableCount> names{};
    std::size_t at = 0;
    for (const Variable& variable : qemuVariables) names[at++] = variable.name;
    for (const Variable& variable : boxVariables) names[at++] = variable.name;
    for (const Variable& variable : wineVariables) names[at++] = variable.name;
    return names;
}();

}  // namespace emulator_reading

const EmulatorSyntax* emulatorSyntax(std::string_view name) {
    using namespace emulator_reading;
    if (isQemuName(name)) return &qemu;
    if (isBoxName(name)) return &box;
    if (isLoaderName(name)) return &loader;
    if (isWinePreloaderName(name)) return &winePreloader;
    if (isWineName(name)) return &wine;
    return nullptr;
}

std::span<const std::string_view> emulatorVariables() { return emulator_reading::allVariables; }

EmulatorCommand readEmulatorCommand(const EmulatorSyntax& syntax, std::span<const std::string> arguments,
                                    std::map<std::string, std::string> environment) {
    using namespace emulator_reading;
    EmulatorCommand command{.environment = std::move(environment)};
    const EmulatorSyntax* emulator = &syntax;
    std::size_t from = 1;
    if (syntax.dropsOwnName && !arguments.empty() && !isWinePreloaderName(lowercase(fileName(arguments.front())))) {
        from = 0;
        command.readAsShifted = true;
    }
    for (int inTurn = 1;; ++inTurn) {
        Reader reader(*emulator, command);
        const std::optional<std::size_t> program = reader.read(arguments, from);
        reader.finish();
        if (!program) return command;
        const std::string& name = arguments[*program];
        const EmulatorSyntax* next = emulatorSyntax(lowercase(fileName(name)));
        if (next == nullptr) {
            command.program = program;
            return command;
        }
        if (inTurn == maxEmulatorsInTurn) {
            command.uncertainty = "emulators in turn";
            return command;
        }
        // The next emulator's own file is code the process runs.
        command.code.push_back(NamedCode{name, NamedCodeKind::file, "emulator"});
        emulator = next;
        from = *program + 1;
    }
}

}  // namespace norvale::daemon
