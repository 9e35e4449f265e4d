#include "judging/launched_code.hpp"

#include <cctype>
#include <filesystem>
#include <set>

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

// How many files and folders of code one process may name before it counts as naming too many to
// look up (each costs a look-up).
constexpr std::size_t maxNamedPlaces = 256;

// How a place the process names is trusted to be the one its path says.
enum class Vouching {
    sameFile,         // only when it is the very file found at that path here
    sameFileOrRoot,   // or when it belongs to root and root alone may write it, wherever the process's own root lies
};

CodePlace placeOf(const ProcessInspector& inspector, std::int64_t processId, std::string_view name,
                  Vouching vouching = Vouching::sameFile) {
    const auto found = inspector.lookUp(processId, name);
    if (!found) return CodePlace{.path = std::string(unreadableEnvironment)};
    // Libraries a sandboxed app (a snap, a flatpak) loads lie at the same paths in a root of its
    // own; what a child could have put there would belong to the child.
    const bool rootOnly = found->rootOwnedAndOnlyRootWritable && found->kind != platform::ProcessFileLookup::Kind::missing;
    return CodePlace{.path = found->path,
                     .isVerified = found->verified || (vouching == Vouching::sameFileOrRoot && rootOnly),
                     .isRootOwnedAndOnlyRootWritable = found->rootOwnedAndOnlyRootWritable};
}

// The loader's dynamic string tokens: $ORIGIN is the program's folder; $LIB and $PLATFORM name
// folders the loader picks below what precedes them, so a stand-in keeps the place the same.
std::string expandedTokens(std::string_view entry, const std::string& executablePath) {
    std::string out;
    const std::string origin = std::filesystem::path(executablePath).parent_path().string();
    for (std::size_t at = 0; at < entry.size();) {
        if (entry[at] != '$') {
            out += entry[at++];
            continue;
        }
        const bool braced = at + 1 < entry.size() && entry[at + 1] == '{';
        const std::size_t begin = at + (braced ? 2 : 1);
        std::size_t end = begin;
        while (end < entry.size() && (std::isalnum(static_cast<unsigned char>(entry[end])) || entry[end] == '_')) ++end;
        const std::string_view token = entry.substr(begin, end - begin);
        if (braced && end < entry.size() && entry[end] == '}') ++end;
        if (token == "ORIGIN") {
            out += origin;
        } else {
            out += token.empty() ? "$" : "token";
        }
        at = end;
    }
    return out;
}

// The entries of a loader variable: LD_PRELOAD separates them with spaces or colons,
// LD_LIBRARY_PATH with colons or semicolons, LD_AUDIT with colons.
std::vector<std::string_view> loaderEntries(std::string_view value, std::string_view separators) {
    std::vector<std::string_view> entries;
    std::size_t at = 0;
    while (at <= value.size()) {
        const std::size_t end = std::min(value.find_first_of(separators, at), value.size());
        entries.push_back(value.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

void addLoaderPlaces(const ProcessInspector& inspector, std::int64_t processId, const std::string& executablePath,
                     std::string_view variable, std::string_view value, std::vector<CodePlace>& places) {
    const bool folders = variable == "LD_LIBRARY_PATH";
    for (const std::string_view entry : loaderEntries(value, folders ? ":;" : variable == "LD_PRELOAD" ? ": \t" : ":")) {
        if (folders) {
            // An empty entry is the working folder.
            places.push_back(placeOf(inspector, processId, entry.empty() ? "." : expandedTokens(entry, executablePath),
                                     Vouching::sameFileOrRoot));
        } else if (entry.find('/') != std::string_view::npos) {
            // A bare name is looked up in the library folders, which are judged as such.
            places.push_back(placeOf(inspector, processId, expandedTokens(entry, executablePath), Vouching::sameFileOrRoot));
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

}  // namespace launched_code_reading

LaunchedCode readLaunchedCode(const ProcessInspector& inspector, std::int64_t processId,
                              const std::string& executablePath, const InterpreterSyntax* interpreter,
                              const StartedWith* startedWith) {
    using namespace launched_code_reading;
    std::set<std::string> names(loaderCodeVariables.begin(), loaderCodeVariables.end());
    if (interpreter != nullptr) {
        for (const std::string_view name : interpreterCodeVariables(*interpreter)) names.emplace(name);
    }
    LaunchedCode code;
    auto facts = inspector.launchFacts(processId, names);
    if (facts && startedWith != nullptr && startedWith->arguments) facts->arguments = startedWith->arguments;
    // A relative name meant the folder the process started in; a script may have left it since.
    std::optional<std::string> startFolder;
    if (startedWith != nullptr && startedWith->workingFolder &&
        inspector.workingFolder(processId) != startedWith->workingFolder) {
        startFolder = startedWith->workingFolder;
    }
    const auto asStarted = [&](std::string_view name) -> std::string {
        if (!startFolder || name.starts_with('/')) return std::string(name);
        return (std::filesystem::path(*startFolder) / name).lexically_normal().string();
    };
    if (!facts) {
        // Gone, or unreadable: nothing is known to vouch for it.
        if (interpreter != nullptr) code.interpreter = InterpreterContext{.uncertainty = "unreadable"};
        return code;
    }
    code.parentProcessId = facts->parentProcessId;
    if (!facts->environment) {
        code.loaded.push_back(CodePlace{.path = std::string(unreadableEnvironment)});
    } else {
        for (const std::string_view variable : loaderCodeVariables) {
            const auto found = facts->environment->find(std::string(variable));
            if (found != facts->environment->end() && !found->second.empty()) {
                addLoaderPlaces(inspector, processId, executablePath, variable, found->second, code.loaded);
            }
        }
    }
    if (code.loaded.size() > maxNamedPlaces) code.loaded.assign(1, CodePlace{.path = std::string(unreadableEnvironment)});
    if (interpreter == nullptr) return code;

    InterpreterContext context;
    context.standardInputIsTerminal = facts->standardInputIsTerminal;
    if (!facts->arguments || facts->arguments->empty()) {
        context.uncertainty = "command line";
        code.interpreter = std::move(context);
        return code;
    }
    const InterpreterCommand command =
        readInterpreterCommand(*interpreter, *facts->arguments, facts->environment.value_or(std::map<std::string, std::string>{}));
    context.runsModule = command.runsModule;
    context.runsCommandText = command.runsCommandText;
    context.isSelfContained = command.isSelfContained;
    context.uncertainty = command.uncertainty;
    if (command.code.size() > maxNamedPlaces) context.uncertainty = "too many places";
    if (!context.uncertainty) {
        if (command.script) {
            context.script = placeOf(inspector, processId, asStarted(*command.script));
            if (isShell(*interpreter)) {
                const std::vector<std::string> held =
                    scriptsHeldOpen(inspector, processId, *command.script, *context.script);
                for (std::size_t i = 0; i < held.size(); ++i) {
                    CodePlace place = placeOf(inspector, processId, held[i]);
                    if (i == 0) {
                        context.script = std::move(place);
                    } else {
                        context.code.push_back(std::move(place));
                    }
                }
            }
        }
        for (const NamedCode& named : command.code) {
            context.code.push_back(placeOf(inspector, processId, asStarted(named.name)));
        }
        if (command.searchesWorkingFolder) context.code.push_back(placeOf(inspector, processId, asStarted(".")));
    }
    code.interpreter = std::move(context);
    return code;
}

CodePlace unreadableProgramPlace() { return CodePlace{.path = std::string(launched_code_reading::unreadableProgram)}; }

CodePlace unmappedProgramPlace() {
    return CodePlace{.path = std::string(launched_code_reading::unmappedProgram), .neverAllowed = true};
}

std::optional<std::vector<CodePlace>> readMappedCode(const ProcessInspector& inspector, std::int64_t processId,
                                                     const JudgedExecutable& program) {
    using namespace launched_code_reading;
    const auto mappings = inspector.codeMappings(processId);
    if (!mappings) return std::nullopt;
    std::vector<CodePlace> places;
    for (const platform::MappedFile& file : mappings->executableFiles) {
        const std::string& path = file.path;
        // Judged as the program: known by the file, since a sandbox names it by a path of its own.
        if (path == program.path || (file.file && file.file == program.file)) continue;
        if (path.starts_with("/memfd:") || path.starts_with("/SYSV") || path.starts_with("/dev/")) continue;
        if (file.place) {
            places.push_back(CodePlace{.path = *file.place,
                                       .isVerified = true,
                                       .isRootOwnedAndOnlyRootWritable = file.rootOwnedAndOnlyRootWritable});
        } else if (file.file) {
            // Deleted since it was mapped (an upgrade renames a new library over the one a program
            // has mapped), or found nowhere in our view: the mapped file itself vouches for what it
            // holds when root alone may write it, in the folder its path names.
            places.push_back(CodePlace{.path = path,
                                       .isVerified = file.rootOwnedAndOnlyRootWritable,
                                       .isRootOwnedAndOnlyRootWritable = file.rootOwnedAndOnlyRootWritable});
        } else {
            places.push_back(placeOf(inspector, processId, path, Vouching::sameFileOrRoot));
        }
    }
    // No verdict (its link and mappings never read as of one moment: an exec under way) holds nothing against it.
    if (mappings->mapsItsProgram == false) places.push_back(unmappedProgramPlace());
    return places;
}

std::optional<std::vector<CodePlace>> readRunningCode(const ProcessInspector& inspector, std::int64_t processId,
                                                      const JudgedExecutable& program) {
    LaunchedCode code = readLaunchedCode(inspector, processId, program.path.value_or(""), nullptr);
    auto mapped = readMappedCode(inspector, processId, program);
    if (!mapped) return std::nullopt;
    code.loaded.insert(code.loaded.end(), mapped->begin(), mapped->end());
    return std::move(code.loaded);
}

}  // namespace norvale::daemon
