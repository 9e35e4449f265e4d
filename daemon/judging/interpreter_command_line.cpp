#include "judging/interpreter_command_line.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

#include "judging/interpreter_syntax.hpp"

namespace norvale::daemon {

// Named, not anonymous: the table's names it uses must not meet another file's in a unity build.
namespace command_line_reading {

using namespace interpreter_syntax;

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

// Whether the file named `name` is `file` ("pdb.py") or a compiled copy of it: "pdb.pyc", or
// "pdb.cpython-311.pyc", which lies in a "__pycache__" folder beside the source.
bool isFileOrCompiledCopy(std::string_view name, std::string_view file) {
    if (name == file) return true;
    const std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view stem = file.substr(0, dot);
    const std::string compiledEnding = std::string(file.substr(dot)) + "c";
    return name.size() > stem.size() && name.starts_with(stem) && name[stem.size()] == '.' &&
           name.ends_with(compiledEnding);
}

// Whether the interpreter, given `script` (as written), runs the runner: by the file name of its
// script or of a command that wraps it, or as its own subcommand. The folder does not matter: a
// copy of a runner elsewhere runs the same way, and the runner's own file is judged in any case.
bool runsAsScript(const RunnerSyntax& runner, std::string_view script) {
    if (!runner.subcommand.empty() && script == runner.subcommand) return true;
    while (script.size() > 1 && script.ends_with('/')) script.remove_suffix(1);
    const std::string_view name = script.substr(script.rfind('/') + 1);
    // A command's version is digits and dots ("pdb3.11", "irb3.1").
    if (std::ranges::any_of(runner.commands, [&](std::string_view command) {
            return name.starts_with(command) && std::ranges::all_of(name.substr(command.size()), [](char c) {
                       return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
                   });
        })) {
        return true;
    }
    return std::ranges::any_of(runner.files, [&](std::string_view file) { return isFileOrCompiledCopy(name, file); });
}

// What a RubyGems command's first argument "_<version>_" is.
enum class GemVersion { none, version, unclear };

GemVersion gemVersion(std::string_view argument) {
    if (argument.size() < 2 || !argument.starts_with('_') || !argument.ends_with('_')) return GemVersion::none;
    const std::string_view version = argument.substr(1, argument.size() - 2);
    // Plain versions ("", "1.4.1", "2.0.0.pre1"); RubyGems takes other forms as well, which are
    // not read here.
    const auto part = [](std::string_view text, bool digitsOnly) {
        return !text.empty() && std::ranges::all_of(text, [&](char c) {
            return digitsOnly ? std::isdigit(static_cast<unsigned char>(c)) != 0
                              : std::isalnum(static_cast<unsigned char>(c)) != 0;
        });
    };
    if (version.empty()) return GemVersion::version;
    const std::vector<std::string_view> parts = split(version, '.');
    if (!part(parts.front(), true)) return GemVersion::unclear;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!part(parts[i], false)) return GemVersion::unclear;
    }
    return GemVersion::version;
}

// One reading of a command line and then of the environment.
class Reader {
public:
    explicit Reader(const InterpreterSyntax& syntax) : syntax_(syntax) {}

    // Reads `arguments` from `from` on (the program's own name comes first).
    void readArguments(std::span<const std::string> arguments, std::size_t from = 1) {
        arguments_ = arguments;
        std::size_t at = from;
        while (at < arguments_.size() && !done_) {
            const std::string& argument = arguments_[at++];
            if (!optionsEnded_ && argument == "--") {
                optionsEnded_ = true;
                continue;
            }
            if (!optionsEnded_ && isOption(argument)) {
                if (isOptionLine(argument)) {
                    splitOptionLine(at - 1);
                    --at;  // its first part is read next
                    continue;
                }
                option(argument, at);
            } else {
                positional(argument, at);
            }
        }
    }

    void readEnvironment(const std::map<std::string, std::string>& environment) {
        if (ignoresEnvironment_ || noStartupFiles_) return;
        for (const VariableRule& rule : syntax_.variables) {
            const auto found = environment.find(std::string(rule.name));
            if (found != environment.end() && !found->second.empty()) variable(rule, found->second);
        }
    }

    // While what the command runs is a runner, reads the runner's own arguments (and variables),
    // and what the runner runs takes its place.
    void readRunners(const std::map<std::string, std::string>& environment) {
        while (target_ && !command_.uncertainty) {
            const Target target = *std::exchange(target_, std::nullopt);
            const RunnerSyntax* runner = runnerFor(target);
            if (runner == nullptr) return;
            std::size_t from = target.rest;
            if (runner->gemVersionArgument && from < arguments_.size()) {
                if (const auto version = gemVersion(arguments_[from]); version == GemVersion::version) {
                    ++from;
                } else if (version == GemVersion::unclear) {
                    setUncertain(arguments_[from]);
                    return;
                }
            }
            Reader inner(runner->reading, *runner, safePath_);
            inner.readArguments(arguments_, from);
            inner.readEnvironment(environment);
            take(inner, *runner, target);
        }
    }

    InterpreterCommand finish() {
        if (runner_ != nullptr && runner_->readsWorkingFolder && !noStartupFiles_) command_.searchesWorkingFolder = true;
        if (searchesModules_ && !safePath_) command_.searchesWorkingFolder = true;
        // A main class is found in the class path, which is the working folder when none is given;
        // so are the classes a source file named by its ".java" uses (after --source it has none).
        if ((mainClass_ || sourceByName_) && !sawClassPath_) command_.searchesWorkingFolder = true;
        // Deno and bun read a configuration of their own in the working folder (imports, scripts).
        if (syntax_.positional == Positional::subcommand && !safePath_) command_.searchesWorkingFolder = true;
        if (syntax_.shell && !command_.script && !commandNext_ && !commandGiven_ && !command_.uncertainty) {
            command_.readsStandardInput = true;
        }
        return std::move(command_);
    }

private:
    // What the command runs, as a runner may be found by it: a script (or the interpreter's own
    // subcommand) or a module; `rest` is where the arguments that it reads begin.
    struct Target {
        std::string name;
        bool isModule = false;
        std::size_t rest = 0;
    };

    Reader(const InterpreterSyntax& syntax, const RunnerSyntax& runner, bool safePath)
        : syntax_(syntax), runner_(&runner), safePath_(safePath) {}

    const RunnerSyntax* runnerFor(const Target& target) const {
        for (const RunnerSyntax& runner : runnerSyntaxes()) {
            if (runner.interpreter != syntax_.canonical) continue;
            if (target.isModule ? std::ranges::find(runner.modules, target.name) != runner.modules.end()
                                : runsAsScript(runner, target.name)) {
                return &runner;
            }
        }
        return nullptr;
    }

    // Takes what the runner `inner` read in place of the runner itself.
    void take(Reader& inner, const RunnerSyntax& runner, const Target& target) {
        InterpreterCommand ran = inner.finish();
        // The interpreter's own subcommand is no file.
        if (!target.isModule && !runner.subcommand.empty() && target.name == runner.subcommand) command_.script.reset();
        // Given nothing to run, it runs as itself (it shows how it is used).
        const bool runsSomething = ran.script || ran.runsModule || ran.runsCommandText;
        if (runsSomething) {
            // The runner's own script is still code the interpreter runs.
            if (command_.script && !target.isModule) {
                command_.code.push_back(NamedCode{*command_.script, NamedCodeKind::file, "runner"});
            }
            command_.script = std::move(ran.script);
            command_.runsModule = ran.runsModule;
            target_ = std::move(inner.target_);
        }
        std::ranges::move(ran.code, std::back_inserter(command_.code));
        command_.searchesWorkingFolder = command_.searchesWorkingFolder || ran.searchesWorkingFolder;
        if (ran.runsCommandText || runner.interactive || (runner.interactiveWithoutTarget && !runsSomething)) {
            command_.runsCommandText = true;
        }
        if (ran.uncertainty) setUncertain(std::move(*ran.uncertainty));
    }

    // A shebang line's options, passed as one argument ("--source 17 -cp lib").
    bool isOptionLine(const std::string& argument) const {
        return syntax_.splitsSourceOptionLine && argument.starts_with("--source") &&
               argument.find(' ') != std::string::npos;
    }

    // Puts the parts of the option line at `index` in its place, split on white space. The launcher
    // also reads quotes there, which this reading does not follow.
    void splitOptionLine(std::size_t index) {
        const std::string& line = arguments_[index];
        if (line.find_first_of("\"'") != std::string::npos) {
            setUncertain(line);
            return;
        }
        std::vector<std::string> split(arguments_.begin(), arguments_.begin() + static_cast<std::ptrdiff_t>(index));
        constexpr std::string_view whiteSpace = " \t\n\r\f";
        for (std::size_t at = line.find_first_not_of(whiteSpace); at != std::string::npos;
             at = line.find_first_not_of(whiteSpace, at)) {
            const std::size_t end = std::min(line.find_first_of(whiteSpace, at), line.size());
            split.push_back(line.substr(at, end - at));
            at = end;
        }
        split.insert(split.end(), arguments_.begin() + static_cast<std::ptrdiff_t>(index) + 1, arguments_.end());
        splitArguments_ = std::move(split);
        arguments_ = splitArguments_;
    }

    bool isOption(const std::string& argument) const {
        if (argument.size() < 2) return false;  // "-" alone is the standard input
        if (argument.front() == '-' || (syntax_.plusOptions && argument.front() == '+')) return true;
        // An option the table spells without a dash (java's "@file" of further options).
        const OptionRule* rule = find(argument, true);
        return rule != nullptr && rule->isPrefix && !rule->spelling.starts_with('-');
    }

    // The rule spelled `spelling`, or with `prefixesToo` the longest prefix rule it begins with;
    // where long options may be abbreviated, the one long option that `spelling` begins alone.
    const OptionRule* find(std::string_view spelling, bool prefixesToo) const {
        const std::string folded = syntax_.ignoresCase ? lowercase(spelling) : std::string(spelling);
        const OptionRule* longestPrefix = nullptr;
        const OptionRule* abbreviated = nullptr;
        bool ambiguous = false;
        for (const OptionRule& rule : syntax_.options) {
            if (!rule.isPrefix && rule.spelling == folded) return &rule;
            if (prefixesToo && rule.isPrefix && std::string_view(folded).starts_with(rule.spelling) &&
                (longestPrefix == nullptr || rule.spelling.size() > longestPrefix->spelling.size())) {
                longestPrefix = &rule;
            }
            if (syntax_.abbreviations && !rule.isPrefix && folded.size() > 2 && folded.starts_with("--") &&
                rule.spelling.starts_with(folded)) {
                ambiguous = abbreviated != nullptr;
                abbreviated = &rule;
            }
        }
        if (abbreviated != nullptr && !ambiguous) return abbreviated;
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
                target_ = Target{std::string(text), false, at};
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
            runModule(text, at);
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
            command_.readsStandardInput = true;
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
        case Means::positionalModule:
            positionalIsModule_ = true;
            break;
        case Means::noStartupFiles:
            noStartupFiles_ = true;
            break;
        case Means::sourceLauncher:
            sourceLauncher_ = true;
            break;
        }
        if (rule.endsOptions) done_ = true;
    }

    void positional(const std::string& argument, std::size_t at) {
        // Whatever follows belongs to the script or the command, unless options may still follow.
        done_ = !syntax_.interspersed;
        if (commandNext_) {
            command_.runsCommandText = true;  // the shell's command text
            return;
        }
        if (standardInput_ || commandGiven_) return;  // arguments of the command
        if (syntax_.positional == Positional::scripts || syntax_.positional == Positional::namesOrPaths) {
            // Every argument that is not an option names code.
            if (syntax_.positional == Positional::namesOrPaths && argument.find('/') == std::string::npos) {
                searchesModules_ = true;
                command_.runsModule = true;
            } else if (command_.script) {
                add(argument, NamedCodeKind::file, "script");
            } else {
                command_.script = argument;
            }
            done_ = false;
            if (!syntax_.interspersed) optionsEnded_ = true;
            return;
        }
        if (command_.script) return;  // the script's arguments
        if (argument == "-") {
            command_.runsCommandText = true;
            return;
        }
        switch (syntax_.positional) {
        case Positional::script:
            if (positionalIsModule_) {
                runModule(argument, at);
                return;
            }
            break;
        case Positional::awkProgram:
            if (!command_.isSelfContained) programText(argument);
            return;
        case Positional::javaMain:
            if (sourceLauncher_) break;  // the source file, whatever its name
            if (!argument.ends_with(".java")) {
                mainClass_ = true;
                command_.runsModule = true;
                return;
            }
            sourceByName_ = true;
            break;
        case Positional::subcommand:
            if (!subcommandSeen_) {
                subcommandSeen_ = true;
                if (subcommand(argument)) return;
            }
            break;
        case Positional::module:
            runModule(argument, at);
            return;
        case Positional::commandText:
            command_.runsCommandText = true;
            return;
        case Positional::scripts:
        case Positional::namesOrPaths:
            break;  // read above
        }
        command_.script = argument;
        target_ = Target{argument, false, at};
    }

    // Runs the module `name` found in its module path; the arguments from `rest` on are the module's.
    void runModule(std::string_view name, std::size_t rest) {
        searchesModules_ = true;
        command_.runsModule = true;
        target_ = Target{std::string(name), true, rest};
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
    const RunnerSyntax* runner_ = nullptr;  // when reading a runner's own arguments
    std::span<const std::string> arguments_;
    std::vector<std::string> splitArguments_;  // the arguments with an option line split, once one was
    InterpreterCommand command_;
    std::optional<Target> target_;
    bool done_ = false;
    bool optionsEnded_ = false;
    bool positionalIsModule_ = false;
    bool noStartupFiles_ = false;
    bool commandNext_ = false;
    bool commandGiven_ = false;
    bool standardInput_ = false;
    bool ignoresEnvironment_ = false;
    bool safePath_ = false;
    bool searchesModules_ = false;
    bool sawClassPath_ = false;
    bool mainClass_ = false;
    bool sourceLauncher_ = false;
    bool sourceByName_ = false;
    bool subcommandSeen_ = false;
};

}  // namespace command_line_reading

const InterpreterSyntax* interpreterSyntax(std::string_view name) {
    for (const InterpreterSyntax& syntax : interpreterSyntaxes()) {
        if (command_line_reading::namesInterpreter(syntax, name)) return &syntax;
    }
    return nullptr;
}

bool isShell(const InterpreterSyntax& syntax) { return syntax.shell; }

std::vector<std::string_view> interpreterNames() {
    std::vector<std::string_view> names;
    for (const InterpreterSyntax& syntax : interpreterSyntaxes()) {
        names.insert(names.end(), syntax.names.begin(), syntax.names.end());
    }
    return names;
}

std::span<const std::string_view> interpreterCodeVariables(const InterpreterSyntax& syntax) {
    static const auto names = [] {
        std::vector<std::vector<std::string_view>> all;
        for (const InterpreterSyntax& each : interpreterSyntaxes()) {
            std::vector<std::string_view> variables;
            for (const interpreter_syntax::VariableRule& rule : each.variables) variables.push_back(rule.name);
            // And those of the runners it may run.
            for (const RunnerSyntax& runner : runnerSyntaxes()) {
                if (runner.interpreter != each.canonical) continue;
                for (const interpreter_syntax::VariableRule& rule : runner.reading.variables) variables.push_back(rule.name);
            }
            all.push_back(std::move(variables));
        }
        return all;
    }();
    return names[static_cast<std::size_t>(&syntax - interpreterSyntaxes().data())];
}

InterpreterCommand readInterpreterCommand(const InterpreterSyntax& syntax, std::span<const std::string> arguments,
                                          const std::map<std::string, std::string>& environment) {
    command_line_reading::Reader reader(syntax);
    reader.readArguments(arguments);
    reader.readEnvironment(environment);
    reader.readRunners(environment);
    return reader.finish();
}

}  // namespace norvale::daemon
