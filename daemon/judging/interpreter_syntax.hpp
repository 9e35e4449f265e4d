#pragma once
// The tables behind interpreter_command_line.hpp: for each shell and script interpreter, its names,
// how its options are written, which of them take a value and what each stands for, what its first
// argument that is not an option is, and the environment variables it reads code from; and the
// system scripts and modules that run other code for an interpreter (a debugger, a profiler, a test
// runner), read the same way. Only for interpreter_command_line.cpp and the tables themselves.

#include <cstdint>
#include <span>
#include <string_view>

namespace norvale::daemon {

namespace interpreter_syntax {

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
    positionalModule,    // (a runner's -m) its first argument that is not an option names a module
    noStartupFiles,      // (irb's -f) it reads none of its start-up files, in the working folder or named by a variable
    sourceLauncher,      // (java's --source) the first argument that is not an option is a source file, whatever its name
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
    script,        // the script
    awkProgram,    // the program text, unless a program file was named
    javaMain,      // a main class, or a source file: one ending in ".java", or any after --source
    subcommand,    // a subcommand of the table (deno run ...), else the script
    scripts,       // every argument that is not an option is a script (jshell)
    module,        // a module looked up as the interpreter's -m would (runpy)
    commandText,   // every argument that is not an option is code as text (timeit's statements)
    namesOrPaths,  // each names a file when it holds a '/', else a module looked up (pydoc, unittest)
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

}  // namespace interpreter_syntax

struct InterpreterSyntax {
    std::string_view canonical;
    std::span<const std::string_view> names{};  // every executable name, canonical first
    bool versioned = true;                    // a version may follow a name ("python3.11", "guile-3.0")
    bool shell = false;
    interpreter_syntax::Style style = interpreter_syntax::Style::clusters;
    bool ignoresCase = false;                  // pwsh's parameters
    bool plusOptions = false;                  // shells' "+o name", "+x"
    bool anyLetterIsFlag = false;              // every other letter or digit is an option (zsh, ksh)
    bool unknownLongWithValueIsFlag = false;   // "--name=value" it does not know is a flag
    bool unknownOptionIsInteractive = false;   // (tclsh) a first argument beginning with "-" makes it interactive
    bool abbreviations = false;                // a long option may be written as any prefix of it no other shares
    bool interspersed = false;                 // options may follow the arguments that are not options
    // (java) an argument "--source <version> ..." holds several options: a shebang line passes its
    // options as one argument, which the launcher splits on its white space
    bool splitsSourceOptionLine = false;
    interpreter_syntax::Positional positional = interpreter_syntax::Positional::script;
    std::span<const interpreter_syntax::OptionRule> options{};
    std::span<const interpreter_syntax::VariableRule> variables{};
    std::span<const interpreter_syntax::Subcommand> subcommands{};
};

// Every interpreter the table knows.
std::span<const InterpreterSyntax> interpreterSyntaxes();

// A system script or module whose job is to run other code that its command line names (a script,
// a module, code as text) or that it reads at a prompt: the interpreter runs it, and it runs that.
// What it runs is judged in its place, as if the interpreter ran that itself.
struct RunnerSyntax {
    std::string_view interpreter;  // the canonical name of the interpreter that runs it
    std::span<const std::string_view> modules{};  // the module names the interpreter's -m runs it by
    // The file names of its script ("pdb.py"); a compiled copy ("pdb.cpython-311.pyc") is the same.
    std::span<const std::string_view> files{};
    std::span<const std::string_view> commands{};  // the commands that wrap it ("pdb3"); a version may follow
    std::string_view subcommand{};  // the interpreter's own subcommand that runs it ("inspect")
    bool gemVersionArgument = false;  // a RubyGems command: a first argument "_<version>_" picks the gem's version
    bool interactive = false;  // it reads code at its prompt whatever it runs (a debugger, a console)
    bool interactiveWithoutTarget = false;  // given nothing to run, it turns interactive
    bool readsWorkingFolder = false;  // it reads code from its working folder (a start-up file, its module path)
    InterpreterSyntax reading{};  // its own options and arguments, and the variables it reads code from
};

// Every runner the table knows.
std::span<const RunnerSyntax> runnerSyntaxes();

}  // namespace norvale::daemon
