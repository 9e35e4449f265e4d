#include "judging/launched_code.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <span>

#include "judging/emulator_command_line.hpp"
#include "judging/loader_names.hpp"
#include "judging/wine_prefix.hpp"

namespace norvale::daemon {

// Named, not anonymous: its helpers must not meet another file's names in a unity build.
namespace launched_code_reading {

// A process whose environment could not be read whole may name anything; this place stands for
// that, and no rule allows it.
constexpr std::string_view unreadableEnvironment = "/proc/environ-unreadable";
// And this one for a program whose path the kernel cannot give.
constexpr std::string_view unreadableProgram = "/proc/exe-unreadable";
// And this one for a program that does not map its own file.
constexpr std::string_view unmappedProgram = "/proc/exe-not-mapped";
// And this one for a program known by an exe link that its process may have pointed elsewhere.
constexpr std::string_view unconfirmedProgram = "/proc/exe-unconfirmed";
// And this one for the files past those looked at of a process that holds too many open: a Java
// virtual machine may read classes from any of them.
constexpr std::string_view tooManyHeldFiles = "/proc/fd-too-many";

// How many files and folders of code one process may name before it counts as naming too many to
// look up (each costs a look-up).
constexpr std::size_t maxNamedPlaces = 256;

// How many missing folders above a folder of code are passed on the way to one that exists.
constexpr int maxMissingLevels = 16;

// The largest registry file of a wine prefix that is read; one larger says nothing for the prefix.
constexpr std::size_t maxWineRegistryBytes = 32 * 1024 * 1024;

// How a place the process names is trusted to be the one its path says.
enum class Vouching {
    sameFile,         // only when it is the very file found at that path here
    sameFileOrRoot,   // or when it belongs to root and root alone may write it, wherever the process's own root lies
};

CodePlace placeFrom(const platform::ProcessFileLookup& found, Vouching vouching) {
    // Libraries a sandboxed app (a snap, a flatpak) loads lie at the same paths in a root of its
    // own; what a child could have put there would belong to the child.
    const bool rootOnly = found.rootOwnedAndOnlyRootWritable && found.kind != platform::ProcessFileLookup::Kind::missing;
    return CodePlace{.path = found.path,
                     .isVerified = found.verified || (vouching == Vouching::sameFileOrRoot && rootOnly),
                     .isRootOwnedAndOnlyRootWritable = found.rootOwnedAndOnlyRootWritable};
}

// `found`, the look-up of a name of the process, as a place of code.
CodePlace placeOfFound(const std::optional<platform::ProcessFileLookup>& found, Vouching vouching) {
    if (!found) return CodePlace{.path = std::string(unreadableEnvironment)};
    return placeFrom(*found, vouching);
}

CodePlace placeOf(const ProcessInspector& inspector, std::int64_t processId, std::string_view name,
                  Vouching vouching = Vouching::sameFile) {
    return placeOfFound(inspector.lookUp(processId, name), vouching);
}

// A folder of code as the process finds it (`found`, the look-up of its name). One that does not
// exist stands with the nearest folder above it that does, in which it would be made, when that one
// is vouched for; the missing names keep their place below it (in our view, where that folder lies
// elsewhere in a sandbox's).
CodePlace folderPlaceOfFound(const ProcessInspector& inspector, std::int64_t processId,
                             const std::optional<platform::ProcessFileLookup>& found, Vouching vouching) {
    using Kind = platform::ProcessFileLookup::Kind;
    if (!found) return CodePlace{.path = std::string(unreadableEnvironment)};
    CodePlace place = placeFrom(*found, vouching);
    if (found->kind != Kind::missing || !found->path.starts_with('/')) return place;
    std::string above = std::filesystem::path(found->path).lexically_normal().string();
    while (above.size() > 1 && above.ends_with('/')) above.pop_back();
    std::string below;
    for (int level = 0; level < maxMissingLevels && above != "/"; ++level) {
        const std::size_t slash = above.rfind('/');
        below.insert(0, above, slash);
        above.resize(std::max<std::size_t>(slash, 1));
        const auto existing = inspector.lookUp(processId, above);
        if (!existing) return place;
        if (existing->kind == Kind::missing) continue;
        if (existing->kind != Kind::folder || !placeFrom(*existing, vouching).isVerified) return place;
        return CodePlace{.path = (existing->path == "/" ? std::string() : existing->path) + below,
                         .isVerified = true,
                         .existingFolderAbove = existing->path};
    }
    return place;
}

CodePlace folderPlaceOf(const ProcessInspector& inspector, std::int64_t processId, std::string_view name,
                        Vouching vouching) {
    return folderPlaceOfFound(inspector, processId, inspector.lookUp(processId, name), vouching);
}

// Whether one of `mappings` maps a file at the absolute `name`, or below it when it is a folder.
bool mapsFileAt(const std::optional<platform::ProcessCodeMappings>& mappings, std::string_view name, bool folder) {
    if (!mappings) return false;
    std::string path = std::filesystem::path(name).lexically_normal().string();
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    const std::string below = path == "/" ? path : path + "/";
    const auto isAt = [&](const std::string& mapped) {
        return mapped == path || (folder && mapped.starts_with(below));
    };
    return std::ranges::any_of(mappings->executableFiles, [&](const platform::MappedFile& file) {
        return isAt(file.path) || (file.place && isAt(*file.place));
    });
}

// The loader's entries of `variable`, for the program at `programPath` ($ORIGIN).
void addLoaderPlaces(const ProcessInspector& inspector, std::int64_t processId, const std::string& programPath,
                     std::string_view variable, std::string_view value, std::vector<CodePlace>& places) {
    const bool folders = variable == "LD_LIBRARY_PATH";
    const LoaderList list = folders ? LoaderList::libraryPath
                                    : variable == "LD_PRELOAD" ? LoaderList::preload : LoaderList::audit;
    std::optional<std::optional<platform::ProcessCodeMappings>> mappings;  // read when first needed
    for (const std::string_view entry : loaderEntries(value, list)) {
        // A bare name is looked up in the library folders, which are judged as such.
        if (!folders && entry.find('/') == std::string_view::npos) continue;
        // An empty entry of the library path is the working folder.
        const std::string name = entry.empty() ? "." : withLoaderTokens(entry, programPath);
        const auto found = inspector.lookUp(processId, name);
        // A sandbox that changed its root to a folder that holds no files (one removed, or one of
        // /proc) finds nothing by these names any more. What it loaded by one of them while it
        // still did shows among its mappings while it maps it, and is judged as the file it is.
        // A name under which it maps nothing is judged by that name: a process can move a library's
        // code to memory of its own and let its file go before it changes its root.
        if (found && found->inGoneRoot) {
            if (!mappings) mappings = inspector.codeMappings(processId);
            if (mapsFileAt(*mappings, name, folders)) continue;
        }
        places.push_back(folders ? folderPlaceOfFound(inspector, processId, found, Vouching::sameFileOrRoot)
                                 : placeOfFound(found, Vouching::sameFileOrRoot));
    }
}

// What the loader's variables in `environment` load for the program at `programPath`.
void addLoaderCode(const ProcessInspector& inspector, std::int64_t processId, const std::string& programPath,
                   const std::map<std::string, std::string>& environment, std::vector<CodePlace>& places) {
    for (const std::string_view variable : loaderCodeVariables) {
        const auto found = environment.find(std::string(variable));
        if (found != environment.end() && !found->second.empty()) {
            addLoaderPlaces(inspector, processId, programPath, variable, found->second, places);
        }
    }
}

// A shell reads its script from a file it keeps open while it runs. When the relative name it was
// given leads nowhere from the folder it is in now (the script changed its folder before it was
// read), the files it holds open under that name are the script it runs: the first stands for the
// script and the others are judged beside it, so that no other file held open under that name can
// stand in for the script.
std::vector<std::string> scriptsHeldOpen(const ProcessInspector& inspector, std::int64_t processId,
                                         const std::string& script, const CodePlace& found) {
    if (script.starts_with('/')) return {};
    const auto lookedUp = inspector.lookUp(processId, found.path);
    if (lookedUp && lookedUp->kind != platform::ProcessFileLookup::Kind::missing) return {};
    const std::string ending = "/" + std::filesystem::path(script).lexically_normal().string();
    std::vector<std::string> held;
    for (std::string& file : inspector.openFiles(processId).value_or(std::vector<std::string>{})) {
        if (file.ends_with(ending)) held.push_back(std::move(file));
    }
    return held;
}

// The file name of `path`, lower-cased, as the tables know programs by.
std::string lowercaseFileName(std::string_view path) {
    std::string name(path.substr(path.rfind('/') + 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// The folder the process started in, when it has moved since: a relative name meant that folder.
std::optional<std::string> movedStartFolder(const ProcessInspector& inspector, std::int64_t processId,
                                            const StartedWith* startedWith) {
    if (startedWith == nullptr || !startedWith->workingFolder) return std::nullopt;
    if (inspector.workingFolder(processId) == startedWith->workingFolder) return std::nullopt;
    return startedWith->workingFolder;
}

// The regular file on the process's standard input as it started with it (`startedWith`, when
// given), else as it is now. A script may point its standard input at another file for a while
// ("while read ...; done < list"); the file it started with is then looked for by its name.
std::optional<platform::ProcessFileLookup> standardInputAtStart(const ProcessInspector& inspector,
                                                                std::int64_t processId,
                                                                const platform::ProcessLaunchFacts& facts,
                                                                const StartedWith* startedWith) {
    std::optional<platform::ProcessFileLookup> now;
    if (facts.standardInput == platform::StandardInputKind::regularFile) now = facts.standardInputFile;
    if (startedWith == nullptr) return now;
    if (!startedWith->standardInputFile) return std::nullopt;
    const std::string& name = *startedWith->standardInputFile;
    if (now && now->path == name) return now;
    if (auto found = inspector.lookUp(processId, name)) return found;
    return platform::ProcessFileLookup{.path = name};  // nothing vouches for it
}

// One process's names, looked up as it found them at its start.
struct Reading {
    const ProcessInspector& inspector;
    std::int64_t processId;
    std::optional<std::string> startFolder{};
    // The regular file on its standard input, as it started with it.
    std::optional<platform::ProcessFileLookup> standardInputFile{};

    std::string asStarted(std::string_view name) const {
        if (!startFolder || name.starts_with('/')) return std::string(name);
        return (std::filesystem::path(*startFolder) / name).lexically_normal().string();
    }
    CodePlace place(const NamedCode& named) const {
        const std::string name = asStarted(named.name);
        if (named.kind == NamedCodeKind::folder) return folderPlaceOf(inspector, processId, name, Vouching::sameFile);
        return placeOf(inspector, processId, name);
    }
};

// What the interpreter's command line `arguments` and its environment say it runs, into `context`.
void readInterpreter(const Reading& reading, const InterpreterSyntax& syntax, std::span<const std::string> arguments,
                     const std::map<std::string, std::string>& environment, InterpreterContext& context) {
    if (arguments.empty()) {
        context.uncertainty = "command line";
        return;
    }
    const InterpreterCommand command = readInterpreterCommand(syntax, arguments, environment);
    context.runsModule = command.runsModule;
    context.runsCommandText = command.runsCommandText;
    context.isSelfContained = command.isSelfContained;
    context.uncertainty = command.uncertainty;
    if (command.code.size() > maxNamedPlaces) context.uncertainty = "too many places";
    if (context.uncertainty) return;
    const ProcessInspector& inspector = reading.inspector;
    if (command.script) {
        context.script = placeOf(inspector, reading.processId, reading.asStarted(*command.script));
        if (isShell(syntax)) {
            const std::vector<std::string> held =
                scriptsHeldOpen(inspector, reading.processId, *command.script, *context.script);
            for (std::size_t i = 0; i < held.size(); ++i) {
                CodePlace place = placeOf(inspector, reading.processId, held[i]);
                if (i == 0) {
                    context.script = std::move(place);
                } else {
                    context.code.push_back(std::move(place));
                }
            }
        }
    } else if (isShell(syntax) && command.readsStandardInput && reading.standardInputFile) {
        // "sh < game.sh": the file on its standard input is the script it reads its commands from.
        context.script = placeFrom(*reading.standardInputFile, Vouching::sameFile);
        context.runsCommandText = false;
    }
    for (const NamedCode& named : command.code) context.code.push_back(reading.place(named));
    if (command.searchesWorkingFolder) {
        context.code.push_back(placeOf(inspector, reading.processId, reading.asStarted(".")));
    }
}

// A file the process maps or holds open (told as platform::MappedFile), as a place of code: where
// that very file lies in our view when it was found there. One deleted since it was opened (an
// upgrade renames a new library over the one a program has mapped), or found nowhere in our view,
// vouches for what it holds when root alone may write it, in the folder its path names. One that
// could not be examined is vouched for only by the file the process finds at its path; one that
// finds nothing there (a sandbox whose root holds no files) is judged by a path nothing vouches
// for, never passed over.
CodePlace placeOfFileItself(const ProcessInspector& inspector, std::int64_t processId, const platform::MappedFile& file) {
    if (file.place) {
        return CodePlace{.path = *file.place,
                         .isVerified = true,
                         .isRootOwnedAndOnlyRootWritable = file.rootOwnedAndOnlyRootWritable};
    }
    if (file.file) {
        return CodePlace{.path = file.path,
                         .isVerified = file.rootOwnedAndOnlyRootWritable,
                         .isRootOwnedAndOnlyRootWritable = file.rootOwnedAndOnlyRootWritable};
    }
    return placeOf(inspector, processId, file.path, Vouching::sameFileOrRoot);
}

// Whether the process runs a Java virtual machine: it maps the machine's library, whichever
// program loaded it.
bool runsJavaVirtualMachine(const platform::ProcessCodeMappings& mappings) {
    return std::ranges::any_of(mappings.executableFiles, [](const platform::MappedFile& file) {
        return std::string_view(file.path).substr(file.path.rfind('/') + 1) == "libjvm.so";
    });
}

// Whether the process `processId`, which runs `executablePath`, maps a file of code besides its own
// program: a preloader has then loaded the program it was given.
bool mapsCodeBesidesItsProgram(const ProcessInspector& inspector, std::int64_t processId,
                               const std::string& executablePath) {
    const auto mappings = inspector.codeMappings(processId);
    if (!mappings) return false;
    return std::ranges::any_of(mappings->executableFiles, [&](const platform::MappedFile& file) {
        if (file.file && mappings->programFile) return file.file != mappings->programFile;
        return file.path != executablePath;
    });
}

// The emulator's command line read, and whether that reading holds: a preloader's read as rewritten
// holds only once it has loaded its program, as it takes its own name out only then.
EmulatorCommand readEmulatorFor(const ProcessInspector& inspector, std::int64_t processId,
                                const std::string& executablePath, const EmulatorSyntax& syntax,
                                std::span<const std::string> arguments, std::map<std::string, std::string> environment) {
    EmulatorCommand command = readEmulatorCommand(syntax, arguments, std::move(environment));
    if (command.readAsShifted && !command.uncertainty &&
        !mapsCodeBesidesItsProgram(inspector, processId, executablePath)) {
        command.uncertainty = "arguments before its program was loaded";
    }
    return command;
}

// Whether wine's own program `windowsName` runs wine's own code in the prefix of `environment`: the
// prefix's registry files, as the process finds them, have wine load nothing of the prefix's into
// it. A file that is missing holds nothing yet (wine makes them as it sets a prefix up); one that
// cannot be read, or a prefix that cannot be told, vouches for nothing.
bool runsWinesOwnCode(const Reading& reading, const std::map<std::string, std::string>& environment,
                      std::string_view windowsName) {
    const std::optional<std::string> prefix = winePrefix(environment);
    if (!prefix) return false;
    const std::string program = lowercaseFileName(std::string(windowsName.substr(windowsName.rfind('\\') + 1)));
    for (const std::string_view file : winePrefixRegistryFiles) {
        const auto registry =
            reading.inspector.readFileAsFound(reading.processId, *prefix + "/" + std::string(file), maxWineRegistryBytes);
        if (!registry || registryLoadsOtherCodeInto(registry->text, program)) return false;
    }
    return true;
}

// What the emulator's command line `arguments` and its environment say it runs: the program into
// `context` (and, for an interpreter, what that runs), the code of its own options into `loaded`.
void readEmulator(const Reading& reading, const std::string& executablePath, const EmulatorSyntax& syntax,
                  std::span<const std::string> arguments, const std::map<std::string, std::string>& environment,
                  InterpreterContext& context, std::vector<CodePlace>& loaded) {
    if (arguments.empty()) {
        context.uncertainty = "command line";
        return;
    }
    const EmulatorCommand command =
        readEmulatorFor(reading.inspector, reading.processId, executablePath, syntax, arguments, environment);
    context.uncertainty = command.uncertainty;
    if (command.code.size() > maxNamedPlaces) context.uncertainty = "too many places";
    if (context.uncertainty) return;
    for (const NamedCode& named : command.code) loaded.push_back(reading.place(named));
    if (command.winesOwnProgram && !runsWinesOwnCode(reading, command.environment, *command.winesOwnProgram)) {
        // Wine loads the prefix's file of that name in its place: that file is what runs.
        const auto prefix = winePrefix(command.environment);
        const auto file = prefix ? prefixFileOf(*prefix, *command.winesOwnProgram) : std::nullopt;
        if (!file) {
            context.uncertainty = "wine's own program, its prefix unknown";
            return;
        }
        context.guest = GuestProgram{.name = *file, .place = placeOf(reading.inspector, reading.processId, *file)};
        return;
    }
    if (!command.program) {
        // It shows its usage or version and runs nothing, or runs one of wine's own programs.
        context.isSelfContained = true;
        return;
    }
    const std::span<const std::string> programArguments = arguments.subspan(*command.program);
    const std::string& name = programArguments.front();
    const std::string asStarted = reading.asStarted(name);
    context.guest = GuestProgram{.name = name, .place = placeOf(reading.inspector, reading.processId, asStarted)};
    // The program's loader reads the variables the emulator leaves or sets for it, with the
    // program's folder as $ORIGIN; those the process's own loader read alike were judged already.
    const std::string& programPath = context.guest->place.path.starts_with('/') ? context.guest->place.path : asStarted;
    for (const std::string_view variable : loaderCodeVariables) {
        const auto found = command.environment.find(std::string(variable));
        if (found == command.environment.end() || found->second.empty()) continue;
        const auto before = environment.find(std::string(variable));
        if (before != environment.end() && before->second == found->second &&
            found->second.find('$') == std::string::npos) {
            continue;
        }
        addLoaderPlaces(reading.inspector, reading.processId, programPath, variable, found->second, loaded);
    }
    if (const InterpreterSyntax* interpreter = interpreterSyntax(lowercaseFileName(name))) {
        readInterpreter(reading, *interpreter, programArguments, command.environment, context);
    }
}

// The names of the variables to read for a process: the loader's, and those of the interpreter it
// is, or of every interpreter and emulator when it is an emulator (it may run any of them).
std::set<std::string> variablesToRead(const InterpreterSyntax* interpreter, const EmulatorSyntax* emulator) {
    std::set<std::string> names(loaderCodeVariables.begin(), loaderCodeVariables.end());
    if (interpreter != nullptr) {
        for (const std::string_view name : interpreterCodeVariables(*interpreter)) names.emplace(name);
    }
    if (emulator != nullptr) {
        for (const std::string_view name : emulatorVariables()) names.emplace(name);
        for (const std::string_view known : interpreterNames()) {
            for (const std::string_view name : interpreterCodeVariables(*interpreterSyntax(known))) names.emplace(name);
        }
    }
    return names;
}

}  // namespace launched_code_reading

LaunchedCode readLaunchedCode(const ProcessInspector& inspector, std::int64_t processId,
                              const std::string& executablePath, const InterpreterSyntax* interpreter,
                              const StartedWith* startedWith) {
    using namespace launched_code_reading;
    const EmulatorSyntax* emulator = emulatorSyntax(lowercaseFileName(executablePath));
    LaunchedCode code;
    // Another program needs only what its loader found, which was read with its start.
    if (interpreter == nullptr && emulator == nullptr && startedWith != nullptr && startedWith->loaderVariables) {
        addLoaderCode(inspector, processId, executablePath, *startedWith->loaderVariables, code.loaded);
        if (code.loaded.size() > maxNamedPlaces) code.loaded.assign(1, CodePlace{.path = std::string(unreadableEnvironment)});
        return code;
    }
    auto facts = inspector.launchFacts(processId, variablesToRead(interpreter, emulator));
    if (facts && startedWith != nullptr && startedWith->arguments) facts->arguments = startedWith->arguments;
    if (!facts) {
        // Gone, or unreadable: nothing is known to vouch for it.
        if (interpreter != nullptr || emulator != nullptr) {
            code.interpreter = InterpreterContext{.uncertainty = "unreadable"};
        }
        return code;
    }
    code.parentProcessId = facts->parentProcessId;
    if (!facts->environment) {
        code.loaded.push_back(CodePlace{.path = std::string(unreadableEnvironment)});
    } else {
        addLoaderCode(inspector, processId, executablePath, *facts->environment, code.loaded);
    }
    if (interpreter != nullptr || emulator != nullptr) {
        Reading reading{.inspector = inspector,
                        .processId = processId,
                        .startFolder = movedStartFolder(inspector, processId, startedWith),
                        .standardInputFile = standardInputAtStart(inspector, processId, *facts, startedWith)};
        InterpreterContext context;
        context.standardInputIsTerminal = facts->standardInput == platform::StandardInputKind::terminal;
        const auto environment = facts->environment.value_or(std::map<std::string, std::string>{});
        const std::span<const std::string> arguments =
            facts->arguments ? std::span<const std::string>(*facts->arguments) : std::span<const std::string>();
        if (emulator != nullptr) {
            readEmulator(reading, executablePath, *emulator, arguments, environment, context, code.loaded);
        } else {
            readInterpreter(reading, *interpreter, arguments, environment, context);
        }
        code.interpreter = std::move(context);
    }
    if (code.loaded.size() > maxNamedPlaces) code.loaded.assign(1, CodePlace{.path = std::string(unreadableEnvironment)});
    return code;
}

std::optional<GuestCommand> guestProgram(const ProcessInspector& inspector, std::int64_t processId,
                                         const std::string& executablePath, const StartedWith* startedWith) {
    using namespace launched_code_reading;
    const EmulatorSyntax* emulator = emulatorSyntax(lowercaseFileName(executablePath));
    if (emulator == nullptr) return std::nullopt;
    const auto facts =
        inspector.launchFacts(processId, std::set<std::string>(emulatorVariables().begin(), emulatorVariables().end()));
    if (!facts) return std::nullopt;
    const auto& arguments = startedWith != nullptr && startedWith->arguments ? startedWith->arguments : facts->arguments;
    if (!arguments || arguments->empty()) return std::nullopt;
    const EmulatorCommand command =
        readEmulatorFor(inspector, processId, executablePath, *emulator, *arguments,
                        facts->environment.value_or(std::map<std::string, std::string>{}));
    if (command.uncertainty || !command.program) return std::nullopt;
    const Reading reading{.inspector = inspector,
                          .processId = processId,
                          .startFolder = movedStartFolder(inspector, processId, startedWith)};
    const auto found = inspector.lookUp(processId, reading.asStarted((*arguments)[*command.program]));
    if (!found) return std::nullopt;
    const auto from = arguments->begin() + static_cast<std::ptrdiff_t>(*command.program);
    return GuestCommand{
        .path = found->path, .isVerified = found->verified, .arguments = std::vector<std::string>(from, arguments->end())};
}

bool runsByItsCommandLine(const ProcessSnapshot& program) {
    using namespace launched_code_reading;
    for (const std::string& name : {lowercaseFileName(program.appName), lowercaseFileName(program.executablePath)}) {
        if (interpreterSyntax(name) != nullptr || emulatorSyntax(name) != nullptr) return true;
    }
    return false;
}

CodePlace unreadableProgramPlace() { return CodePlace{.path = std::string(launched_code_reading::unreadableProgram)}; }

CodePlace unmappedProgramPlace() {
    return CodePlace{.path = std::string(launched_code_reading::unmappedProgram), .neverAllowed = true};
}

CodePlace unconfirmedProgramPlace() {
    return CodePlace{.path = std::string(launched_code_reading::unconfirmedProgram), .neverAllowed = true};
}

std::optional<std::vector<CodePlace>> readMappedCode(const ProcessInspector& inspector, std::int64_t processId,
                                                     const JudgedExecutable& program) {
    using namespace launched_code_reading;
    const auto mappings = inspector.codeMappings(processId);
    if (!mappings) return std::nullopt;
    std::vector<CodePlace> places;
    bool someUnreadable = false;
    for (const platform::MappedFile& file : mappings->executableFiles) {
        const std::string& path = file.path;
        // Judged as the program: known by the file, since a sandbox names it by a path of its own.
        if (path == program.path || (file.file && file.file == program.file)) continue;
        // Memory the kernel names like a file: memfd, System V shared memory, and anonymous shared
        // memory. A file of /dev/shm is a file the child may have written.
        if (path.starts_with("/memfd:") || path.starts_with("/SYSV") || (path == "/dev/zero" && file.deleted)) continue;
        places.push_back(placeOfFileItself(inspector, processId, file));
        someUnreadable = someUnreadable || !file.file;
    }
    // A Java virtual machine reads its classes from the archives and class files it opens rather
    // than mapping them, and keeps an archive open while it may load more from it. Memory holding
    // an archive is judged here too: it was filled from somewhere.
    if (runsJavaVirtualMachine(*mappings)) {
        const auto held = inspector.heldClassFiles(processId).value_or(platform::HeldClassFiles{});
        for (const platform::MappedFile& file : held.files) {
            places.push_back(placeOfFileItself(inspector, processId, file));
            someUnreadable = someUnreadable || !file.file;
        }
        if (held.pastTheCap) places.push_back(CodePlace{.path = std::string(tooManyHeldFiles)});
    }
    // A process caught in its exit lets its mappings' files go one after another: what could not
    // be read of one that has gone since says nothing of what it ran, and it is judged as gone.
    if (someUnreadable && !inspector.isAlive(processId)) return std::nullopt;
    // No verdict (its link and mappings never read as of one moment: an exec under way) holds
    // nothing against it.
    if (mappings->mapsItsProgram == false) {
        // A program that moved its code to memory and let its file go: a packer's stub does so, and
        // one that points its exe link at another file too. The exec's own file tells them apart.
        const bool packed = program.fileFromExec && mappings->programFile && mappings->programFile == program.file;
        if (!packed) places.push_back(unmappedProgramPlace());
    }
    // Pointing an exe link at another file takes a capability that a person's process holds only
    // in a user namespace of its own; one that cannot be placed counts as such.
    if (program.execNoticeLost && inspector.inOurUserNamespace(processId) != true) {
        places.push_back(unconfirmedProgramPlace());
    }
    return places;
}

std::optional<std::vector<CodePlace>> readRunningCode(const ProcessInspector& inspector, std::int64_t processId,
                                                      const JudgedExecutable& program) {
    using namespace launched_code_reading;
    // Only the loader's variables: what the command line names was judged at the start.
    std::vector<CodePlace> places;
    if (const auto facts = inspector.launchFacts(processId, variablesToRead(nullptr, nullptr))) {
        if (!facts->environment) {
            places.push_back(CodePlace{.path = std::string(unreadableEnvironment)});
        } else {
            addLoaderCode(inspector, processId, program.path.value_or(""), *facts->environment, places);
            if (places.size() > maxNamedPlaces) places.assign(1, CodePlace{.path = std::string(unreadableEnvironment)});
        }
    }
    auto mapped = readMappedCode(inspector, processId, program);
    if (!mapped) return std::nullopt;
    places.insert(places.end(), mapped->begin(), mapped->end());
    return places;
}

}  // namespace norvale::daemon
