#include "judging/interpreter_command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace norvale::daemon {

// Readable failures.
void PrintTo(const InterpreterCommand& command, std::ostream* out) {
    *out << "{script " << command.script.value_or("-") << ", code [";
    for (const auto& code : command.code) {
        *out << " " << code.name << (code.kind == NamedCodeKind::file ? " file " : " folder ") << code.source;
    }
    *out << " ], working folder " << command.searchesWorkingFolder << ", module " << command.runsModule
         << ", text " << command.runsCommandText << ", standard input " << command.readsStandardInput
         << ", self-contained " << command.isSelfContained << ", uncertain "
         << command.uncertainty.value_or("-") << "}";
}

namespace {

using CodeKind = NamedCodeKind;

TEST(InterpreterCommandLineTest, KnowsTheInterpretersADebianMachineCanHaveUnderTheirVersionedNames) {
    const std::pair<const char*, const char*> known[] = {
        {"python3.11", "python"}, {"pypy3", "python"},     {"perl5.36.0", "perl"},   {"ruby3.1", "ruby"},
        {"nodejs", "node"},       {"deno", "deno"},        {"bun", "bun"},           {"tclsh8.6", "tclsh"},
        {"wish8.6", "wish"},      {"lua5.4", "lua"},       {"luajit-2.1.0-beta3", "luajit"},
        {"rscript", "r"},         {"r", "r"},              {"guile-3.0", "guile"},   {"php8.2", "php"},
        {"pwsh", "pwsh"},         {"java", "java"},        {"jshell", "jshell"},     {"mawk", "awk"},
        {"gawk", "awk"},          {"bash", "bash"},        {"dash", "sh"},           {"mksh", "ksh"},
        {"expect", "expect"},
    };
    for (const auto& [name, family] : known) {
        const InterpreterSyntax* syntax = interpreterSyntax(name);
        ASSERT_NE(syntax, nullptr) << name;
        EXPECT_EQ(syntax, interpreterSyntax(family)) << name;
    }
    for (const char* other : {"javac", "perlbug", "luatex", "shellcheck", "sleep", "r2", "pythonista", "sh5"}) {
        EXPECT_EQ(interpreterSyntax(other), nullptr) << other;
    }
    EXPECT_TRUE(isShell(*interpreterSyntax("zsh")));
    EXPECT_FALSE(isShell(*interpreterSyntax("python3")));
}

struct CommandLineCase {
    std::vector<std::string> arguments;  // the program's own name first; it picks the interpreter
    InterpreterCommand expected;
    std::map<std::string, std::string> environment{};
};

InterpreterCommand readsScript(std::string name, std::vector<NamedCode> code = {}) {
    return {.script = std::move(name), .code = std::move(code)};
}
InterpreterCommand readsCommandText() { return {.runsCommandText = true}; }
InterpreterCommand readsUncertain(std::string why, std::optional<std::string> script = std::nullopt) {
    return {.script = std::move(script), .uncertainty = std::move(why)};
}

void expectReadings(const std::vector<CommandLineCase>& cases) {
    for (const auto& c : cases) {
        std::string line;
        for (const auto& argument : c.arguments) line += argument + " ";
        const InterpreterSyntax* syntax = interpreterSyntax(c.arguments.front());
        ASSERT_NE(syntax, nullptr) << line;
        EXPECT_EQ(readInterpreterCommand(*syntax, c.arguments, c.environment), c.expected) << line;
    }
}

TEST(InterpreterCommandLineTest, OptionsThatTakeAValueDoNotHideTheScript) {
    expectReadings({
        {{"python3", "-W", "/usr/lib/python3.11/os.py", "/home/kid/x.py"}, readsScript("/home/kid/x.py")},
        {{"python3", "-Wignore", "-X", "dev", "-u", "x.py", "-W"}, readsScript("x.py")},
        {{"python3", "-BsE", "--check-hash-based-pycs", "never", "--", "-x.py"}, readsScript("-x.py")},
        {{"perl", "-I", "/usr/share/perl/5.36/strict.pm", "/home/kid/x.pl"},
         readsScript("/home/kid/x.pl", {{"/usr/share/perl/5.36/strict.pm", CodeKind::folder, "-I"}})},
        // -e takes "-Mstrict" as its code, and the arguments after it are the code's.
        {{"perl", "-lane", "-Mstrict", "-I/opt/lib", "x.pl"},
         {.code = {{"/opt/lib", CodeKind::folder, "-I"}}, .runsCommandText = true}},
        {{"perl", "-l015", "-w", "-Mstrict", "-I/opt/lib", "x.pl"}, readsScript("x.pl", {{"/opt/lib", CodeKind::folder, "-I"}})},
        {{"ruby", "-I", "lib", "-r", "json", "-r", "./boot.rb", "x.rb"},
         readsScript("x.rb", {{"lib", CodeKind::folder, "-I"}, {"./boot.rb", CodeKind::file, "-r"}})},
        {{"node", "-r", "/usr/lib/x.js", "--max-old-space-size=4096", "--title", "t", "/home/kid/x.js"},
         readsScript("/home/kid/x.js", {{"/usr/lib/x.js", CodeKind::file, "-r"}})},
        {{"bash", "-o", "xtrace", "+O", "extglob", "/tmp/x.sh"}, readsScript("/tmp/x.sh")},
        {{"bash", "--rcfile", "/tmp/rc", "-e", "run.sh"}, readsScript("run.sh", {{"/tmp/rc", CodeKind::file, "--rcfile"}})},
        {{"sh", "-e", "-x", "/etc/X11/Xsession"}, readsScript("/etc/X11/Xsession")},
        {{"zsh", "-fy", "-o", "nomatch", "x.zsh"}, readsScript("x.zsh")},
        {{"tclsh8.6", "-encoding", "utf-8", "/home/kid/x.tcl"}, readsScript("/home/kid/x.tcl")},
        {{"wish", "-display", ":0", "-sync", "x.tcl"}, readsScript("x.tcl")},
        {{"lua5.4", "-W", "x.lua"}, readsScript("x.lua")},
        {{"guile", "-L", "/home/kid/lib", "-l", "boot.scm", "-s", "x.scm", "more"},
         readsScript("x.scm", {{"/home/kid/lib", CodeKind::folder, "-L"}, {"boot.scm", CodeKind::file, "-l"}})},
        {{"guile", "x.scm"}, readsScript("x.scm")},
        {{"php", "-n", "-c", "/etc/php.ini", "-f", "x.php", "arg"},
         readsScript("x.php", {{"/etc/php.ini", CodeKind::folder, "-c"}})},
        {{"pwsh", "-NoProfile", "-ExecutionPolicy", "Bypass", "-FILE", "x.ps1"}, readsScript("x.ps1")},
        {{"java", "-Xmx2G", "-Dfile.encoding=UTF-8", "-jar", "/home/kid/x.jar", "-cp", "ignored"}, readsScript("/home/kid/x.jar")},
        {{"java", "-cp", "/usr/share/java/a.jar:/home/kid/lib/*", "-javaagent:/tmp/a.jar=opt", "Main"},
         {.code = {{"/usr/share/java/a.jar", CodeKind::folder, "-cp"},
                   {"/home/kid/lib", CodeKind::folder, "-cp"},
                   {"/tmp/a.jar", CodeKind::file, "-javaagent:"}},
          .runsModule = true}},
        {{"jshell", "-q", "a.jsh", "b.jsh"}, readsScript("a.jsh", {{"b.jsh", CodeKind::file, "script"}})},
        {{"rscript", "--vanilla", "--default-packages=utils", "x.R"}, readsScript("x.R")},
        {{"r", "--no-echo", "--file=x.R", "--args", "y"}, readsScript("x.R")},
        {{"gawk", "-f", "/usr/share/awk/a.awk", "-f", "b.awk", "data"},
         readsScript("/usr/share/awk/a.awk", {{"b.awk", CodeKind::file, "-f"}})},
        {{"deno", "run", "-A", "--config", "/tmp/deno.json", "x.ts"},
         {.script = "x.ts", .code = {{"/tmp/deno.json", CodeKind::file, "--config"}}, .searchesWorkingFolder = true}},
        {{"deno", "run", "--no-config", "x.ts"}, readsScript("x.ts")},
        {{"bun", "x.ts"}, {.script = "x.ts", .searchesWorkingFolder = true}},
        {{"expect", "-f", "x.exp"}, readsScript("x.exp")},
    });
}

// Java's source launcher compiles a source file and runs it: a script to the guard, named by its
// ".java", by any name after --source, or by a shebang line "#!/usr/bin/java --source 17", whose
// options the kernel passes as one argument.
TEST(InterpreterCommandLineTest, JavasSourceLauncherRunsItsFileAsAScript) {
    expectReadings({
        {{"java", "--source", "17", "/home/kid/gamesrc", "x"}, readsScript("/home/kid/gamesrc")},
        {{"java", "--source=17", "gamesrc"}, readsScript("gamesrc")},
        {{"java", "-Xmx64m", "--source", "21", "--enable-preview", "Game"}, readsScript("Game")},
        {{"java", "--source 17", "/home/kid/gamesrc", "--source 11 -cp /usr"}, readsScript("/home/kid/gamesrc")},
        {{"java", "--source 17  -cp /usr/share/java/a.jar\t--enable-preview", "./game"},
         readsScript("./game", {{"/usr/share/java/a.jar", CodeKind::folder, "-cp"}})},
        {{"java", "--source=17 --class-path=/home/kid/lib", "/usr/share/x/Tool"},
         readsScript("/usr/share/x/Tool", {{"/home/kid/lib", CodeKind::folder, "--class-path"}})},
        {{"java", "--source 17", "gamesrc"},
         readsScript("gamesrc", {{"/home/kid/lib", CodeKind::folder, "CLASSPATH"}}),
         {{"CLASSPATH", "/home/kid/lib"}}},
        // Named by its ".java", it also finds classes in the working folder, the default class path.
        {{"java", "Hello.java"}, {.script = "Hello.java", .searchesWorkingFolder = true}},
        {{"java", "-cp", "/opt/lib", "Hello.java", "x"}, readsScript("Hello.java", {{"/opt/lib", CodeKind::folder, "-cp"}})},
        // After -jar, or after the main class, it belongs to the program.
        {{"java", "-jar", "/usr/share/x.jar", "--source", "17", "/home/kid/gamesrc"}, readsScript("/usr/share/x.jar")},
        {{"java", "Main", "--source 17", "/home/kid/gamesrc"}, {.searchesWorkingFolder = true, .runsModule = true}},
        // Quotes in an option line are the launcher's to read.
        {{"java", "--source 17 -cp '/opt/a b'", "gamesrc"}, readsUncertain("--source 17 -cp '/opt/a b'")},
        {{"java", "--source"}, readsUncertain("--source")},
    });
}

TEST(InterpreterCommandLineTest, CodeAsTextOrFromStandardInputIsNoScript) {
    expectReadings({
        {{"python3", "-c", "import x", "/usr/lib/python3.11/os.py"}, readsCommandText()},
        {{"python3", "-Bc", "import x"}, readsCommandText()},
        {{"python3"}, {}},
        {{"python3", "-"}, readsCommandText()},
        {{"python3", "-i", "/usr/lib/python3.11/os.py"}, {.script = "/usr/lib/python3.11/os.py", .runsCommandText = true}},
        {{"perl", "-e", "print 1", "/usr/share/x.pl"}, readsCommandText()},
        {{"node", "-pe", "1"}, readsCommandText()},
        {{"node", "--eval=1"}, readsCommandText()},
        {{"bash", "-c", "exec prog", "name", "/tmp/x.sh"}, readsCommandText()},
        {{"sh", "-ec", "exec prog"}, readsCommandText()},
        {{"bash", "-s", "/tmp/x.sh"}, {.runsCommandText = true, .readsStandardInput = true}},
        {{"fish", "-c", "exec prog"}, readsCommandText()},
        {{"tcsh", "-c", "exec prog"}, readsCommandText()},
        {{"tclsh", "-interactive-args", "x.tcl"}, readsCommandText()},
        {{"deno", "eval", "1"}, {.searchesWorkingFolder = true, .runsCommandText = true}},
        {{"lua", "-e", "x=1", "x.lua"}, {.script = "x.lua", .runsCommandText = true}},
        {{"pwsh", "-c", "Get-Item", "/tmp/x.ps1"}, readsCommandText()},
        {{"mawk", "{ print $1 }", "data"}, {.isSelfContained = true}},
        {{"awk", "-F:", "-v", "x=1", "{ print $1 }"}, {.isSelfContained = true}},
    });
}

// A shell given neither a script nor command text reads its commands from its standard input.
TEST(InterpreterCommandLineTest, AShellWithoutScriptOrCommandTextReadsItsStandardInput) {
    expectReadings({
        {{"sh"}, {.readsStandardInput = true}},
        {{"bash", "-e", "-o", "pipefail"}, {.readsStandardInput = true}},
        {{"fish", "--no-config"}, {.readsStandardInput = true}},
        {{"dash", "-s", "arg"}, {.runsCommandText = true, .readsStandardInput = true}},
        {{"sh", "-c", "exec prog"}, readsCommandText()},
        {{"bash", "-c"}, {}},  // it refuses the missing command
        {{"sh", "./run.sh"}, readsScript("./run.sh")},
        {{"python3"}, {}},  // only a shell is judged by its standard input
    });
}

TEST(InterpreterCommandLineTest, ModulesLookedUpInTheWorkingFolderAreSaidSo) {
    expectReadings({
        {{"python3", "-m", "http.server", "8000"}, {.searchesWorkingFolder = true, .runsModule = true}},
        {{"python3", "-P", "-m", "venv"}, {.runsModule = true}},
        {{"python3", "-I", "-m", "venv"}, {.runsModule = true}},
        {{"python3", "-m", "venv"}, {.runsModule = true}, {{"PYTHONSAFEPATH", "1"}}},
        {{"node", "--require", "dotenv/config", "x.js"}, {.script = "x.js", .searchesWorkingFolder = true}},
        {{"node", "--import", "./boot.mjs", "x.js"}, readsScript("x.js", {{"./boot.mjs", CodeKind::file, "--import"}})},
        {{"node", "-r", "dotenv", "x.js"}, {.script = "x.js", .searchesWorkingFolder = true}},
        {{"lua", "-l", "mod", "x.lua"}, {.script = "x.lua", .searchesWorkingFolder = true}},
        {{"java", "Main"}, {.searchesWorkingFolder = true, .runsModule = true}},
        {{"java", "Main"}, {.code = {{"/usr/share/java/a.jar", CodeKind::folder, "CLASSPATH"}}, .runsModule = true},
         {{"CLASSPATH", "/usr/share/java/a.jar"}}},
        {{"java", "-cp", "a.jar", "Main"}, {.code = {{"a.jar", CodeKind::folder, "-cp"}}, .runsModule = true},
         {{"CLASSPATH", "/tmp"}}},
        {{"php", "-S", "localhost:8000"}, {.searchesWorkingFolder = true, .runsModule = true}},
    });
}

TEST(InterpreterCommandLineTest, WhatItCannotReadWithCertaintyIsSaid) {
    expectReadings({
        {{"python3", "--unknown", "x.py"}, readsUncertain("--unknown")},
        {{"python3", "-Z", "x.py"}, readsUncertain("-Z")},
        {{"python3", "-W"}, readsUncertain("-W")},
        {{"perl", "-S", "x.pl"}, readsUncertain("-S")},
        {{"ruby", "-C", "/tmp", "x.rb"}, readsUncertain("-C")},
        {{"node", "--trace-event-file-pattern", "/usr/lib/x.js", "/home/kid/x.js"},
         readsUncertain("--trace-event-file-pattern")},
        {{"node", "--inspect=9229", "x.js"}, readsUncertain("--inspect")},
        {{"node", "--watch=yes", "x.js"}, readsUncertain("--watch=yes")},
        {{"java", "@/tmp/options", "Main"}, readsUncertain("@")},
        {{"java", "-XX:Flags=/tmp/flags", "Main"}, readsUncertain("-XX:Flags=")},
        {{"php", "-d", "auto_prepend_file=/tmp/x.php", "/usr/share/x.php"}, readsUncertain("-d")},
        {{"pwsh", "-WorkingDirectory", "/tmp", "x.ps1"}, readsUncertain("-WorkingDirectory")},
        {{"bun", "x", "cowsay"}, {.searchesWorkingFolder = true, .uncertainty = "x"}},
        {{"gawk", "@load \"/tmp/ext\"; BEGIN {}"}, {.isSelfContained = true, .uncertainty = "@load"}},
        {{"gawk", "-l", "/tmp/ext", "BEGIN {}"}, readsUncertain("-l")},
        {{"bash", "--bogus", "x.sh"}, readsUncertain("--bogus")},
        {{"python3", "x.py"}, readsScript("x.py"), {{"NODE_OPTIONS", "-r x"}}},  // another interpreter's
    });
}

TEST(InterpreterCommandLineTest, CodeVariablesAreReadUnlessTheInterpreterIgnoresThem) {
    expectReadings({
        {{"python3", "x.py"},
         readsScript("x.py", {{"/home/kid/lib", CodeKind::folder, "PYTHONPATH"}, {".", CodeKind::folder, "PYTHONPATH"}}),
         {{"PYTHONPATH", "/home/kid/lib:"}, {"HOME", "/home/kid"}}},
        {{"python3", "-E", "x.py"}, readsScript("x.py"), {{"PYTHONPATH", "/home/kid/lib"}}},
        {{"python3", "x.py"}, {.script = "x.py", .runsCommandText = true}, {{"PYTHONINSPECT", "1"}}},
        {{"perl", "x.pl"}, readsUncertain("PERL5OPT", "x.pl"), {{"PERL5OPT", "-Mevil"}}},
        {{"perl", "-T", "x.pl"}, readsScript("x.pl"), {{"PERL5OPT", "-Mevil"}}},
        {{"bash", "-c", "exec prog"}, {.code = {{"/tmp/env.sh", CodeKind::file, "BASH_ENV"}}, .runsCommandText = true},
         {{"BASH_ENV", "/tmp/env.sh"}}},
        {{"lua", "x.lua"},
         readsScript("x.lua", {{"/tmp/init.lua", CodeKind::file, "LUA_INIT"}, {"/home/kid/", CodeKind::folder, "LUA_PATH"}}),
         {{"LUA_PATH", "/home/kid/?.lua;;"}, {"LUA_INIT", "@/tmp/init.lua"}}},
        {{"lua", "-E", "x.lua"}, readsScript("x.lua"), {{"LUA_INIT", "os.execute('x')"}}},
        {{"node", "x.js"}, readsUncertain("NODE_OPTIONS", "x.js"), {{"NODE_OPTIONS", "--require /tmp/x.js"}}},
        {{"java", "-jar", "/usr/share/x.jar"}, readsUncertain("JAVA_TOOL_OPTIONS", "/usr/share/x.jar"),
         {{"JAVA_TOOL_OPTIONS", "-javaagent:/tmp/a.jar"}}},
        {{"tclsh", "x.tcl"}, readsScript("x.tcl", {{"/tmp/a", CodeKind::folder, "TCLLIBPATH"}, {"/tmp/b", CodeKind::folder, "TCLLIBPATH"}}),
         {{"TCLLIBPATH", "/tmp/a /tmp/b"}}},
    });
}

// A system script or module that runs other code is judged by what it runs: its own options are
// read, and the script it runs takes its place, its own file kept among the code.
TEST(InterpreterCommandLineTest, ARunnersScriptTakesThePlaceOfTheRunner) {
    const NamedCode pdbCommand{"/usr/bin/pdb3.11", CodeKind::file, "runner"};
    const NamedCode cProfileFile{"/usr/lib/python3.11/cProfile.py", CodeKind::file, "runner"};
    expectReadings({
        {{"python3", "/usr/lib/python3.11/cProfile.py", "/home/kid/game.py"},
         readsScript("/home/kid/game.py", {cProfileFile})},
        {{"python3", "/usr/lib/python3.11/__pycache__/cProfile.cpython-311.pyc", "/home/kid/game.py"},
         readsScript("/home/kid/game.py",
                     {{"/usr/lib/python3.11/__pycache__/cProfile.cpython-311.pyc", CodeKind::file, "runner"}})},
        // pdb's commands are Python statements to it, and it prompts for more.
        {{"python3", "-m", "pdb", "-c", "continue", "/home/kid/game.py"},
         {.script = "/home/kid/game.py", .searchesWorkingFolder = true, .runsCommandText = true}},
        {{"python3.11", "/usr/bin/pdb3.11", "-c", "continue", "/home/kid/game.py"},
         {.script = "/home/kid/game.py", .code = {pdbCommand}, .runsCommandText = true}},
        {{"python3.11", "/usr/bin/pdb3.11", "--comm=continue", "-mc", "until 3", "--", "game"},
         {.code = {pdbCommand}, .searchesWorkingFolder = true, .runsModule = true, .runsCommandText = true}},
        {{"python3", "-m", "cProfile", "-o", "/tmp/out", "-s", "cumtime", "/home/kid/game.py", "-m", "x"},
         {.script = "/home/kid/game.py", .searchesWorkingFolder = true}},
        {{"python3", "/usr/lib/python3.11/profile.py", "--sor=calls", "-ms", "time", "game"},
         {.code = {{"/usr/lib/python3.11/profile.py", CodeKind::file, "runner"}}, .searchesWorkingFolder = true,
          .runsModule = true}},
        // trace's -m marks missing lines; what follows its script is the script's.
        {{"python3", "-m", "trace", "-tm", "--ignore-dir", "/usr/lib", "--cover=/tmp/c", "game.py", "--module"},
         {.script = "game.py", .searchesWorkingFolder = true}},
        {{"python3", "-m", "trace", "--module", "--count", "game"}, {.searchesWorkingFolder = true, .runsModule = true}},
        {{"python3", "-P", "/usr/lib/python3.11/runpy.py", "game", "-x"},
         {.code = {{"/usr/lib/python3.11/runpy.py", CodeKind::file, "runner"}}, .runsModule = true}},
        {{"python3", "-m", "doctest", "-v", "/home/kid/a.py", "-o", "ELLIPSIS", "/home/kid/b.txt"},
         {.script = "/home/kid/a.py", .code = {{"/home/kid/b.txt", CodeKind::file, "script"}},
          .searchesWorkingFolder = true}},
        // A runner running a runner.
        {{"python3", "-m", "cProfile", "/usr/lib/python3.11/pdb.py", "/home/kid/game.py"},
         {.script = "/home/kid/game.py", .code = {{"/usr/lib/python3.11/pdb.py", CodeKind::file, "runner"}},
          .searchesWorkingFolder = true, .runsCommandText = true}},
        {{"python3", "-m", "runpy", "cProfile", "-m", "game"}, {.searchesWorkingFolder = true, .runsModule = true}},
        // Loading a pickle calls what it names: each file given is code it runs.
        {{"python3", "-m", "pickle", "/home/kid/save.pickle", "-v", "/home/kid/more.pickle"},
         {.script = "/home/kid/save.pickle", .code = {{"/home/kid/more.pickle", CodeKind::file, "script"}},
          .searchesWorkingFolder = true}},
        {{"python3", "/usr/lib/python3.11/pickle.py", "/usr/share/game/level.pickle"},
         readsScript("/usr/share/game/level.pickle", {{"/usr/lib/python3.11/pickle.py", CodeKind::file, "runner"}})},
        // irb runs a script line by line; a RubyGems command may be told which gem version to load.
        {{"ruby3.1", "/usr/bin/irb3.1", "_1.4.1_", "-f", "-I", "/home/kid/lib", "-rjson", "--", "/home/kid/game.rb"},
         readsScript("/home/kid/game.rb",
                     {{"/usr/bin/irb3.1", CodeKind::file, "runner"}, {"/home/kid/lib", CodeKind::folder, "-I"}})},
        {{"ruby", "/usr/bin/irb", "/usr/share/x.rb"},
         {.script = "/usr/share/x.rb",
          .code = {{"/usr/bin/irb", CodeKind::file, "runner"}, {"/tmp/rc", CodeKind::file, "IRBRC"}},
          .searchesWorkingFolder = true},
         {{"IRBRC", "/tmp/rc"}}},
        {{"ruby", "/usr/bin/rdbg3.1", "-e", "c", "/home/kid/game.rb", "--nonstop"},
         {.script = "/home/kid/game.rb", .code = {{"/usr/bin/rdbg3.1", CodeKind::file, "runner"}}, .runsCommandText = true}},
        // node's own debugger runs the script, and evaluates what is typed at its prompt there.
        {{"node", "inspect", "--port=0", "/home/kid/game.js"}, {.script = "/home/kid/game.js", .runsCommandText = true}},
    });
}

TEST(InterpreterCommandLineTest, ARunnersCodeAsTextPromptAndModulesAreItsOwn) {
    expectReadings({
        {{"python3", "-m", "timeit", "-s", "import os", "os.getpid()"},
         {.searchesWorkingFolder = true, .runsCommandText = true}},
        {{"python3", "/usr/lib/python3.11/timeit.py", "-n", "1", "exec(open('/home/kid/game.py').read())"},
         {.code = {{"/usr/lib/python3.11/timeit.py", CodeKind::file, "runner"}}, .runsCommandText = true}},
        {{"python3", "-m", "code", "-q"}, {.searchesWorkingFolder = true, .runsModule = true, .runsCommandText = true}},
        {{"python3", "-m", "asyncio"}, {.searchesWorkingFolder = true, .runsModule = true, .runsCommandText = true}},
        // Given no pickle, pickle reads one from its standard input.
        {{"python3", "-m", "pickle"}, {.searchesWorkingFolder = true, .runsModule = true, .runsCommandText = true}},
        {{"ruby", "/usr/bin/irb", "-f"}, {.script = "/usr/bin/irb", .runsCommandText = true}},
        {{"node", "inspect", "-p", "4242"}, readsCommandText()},
        // pydoc imports what it documents, from a module path it begins with the working folder.
        {{"python3.11", "/usr/bin/pydoc3.11", "json", "/home/kid/game.py"},
         {.script = "/home/kid/game.py", .code = {{"/usr/bin/pydoc3.11", CodeKind::file, "runner"}},
          .searchesWorkingFolder = true, .runsModule = true}},
        {{"python3", "-P", "-m", "pydoc", "os", "-p", "game/x.py"},
         {.script = "game/x.py", .searchesWorkingFolder = true, .runsModule = true}},
        {{"python3.11", "/usr/bin/pydoc3.11", "-k", "zip"}, {.script = "/usr/bin/pydoc3.11", .searchesWorkingFolder = true}},
        {{"python3", "-m", "unittest", "discover", "-s", "/home/kid/tests", "-p", "*.py"},
         {.code = {{"/home/kid/tests", CodeKind::folder, "-s"}}, .searchesWorkingFolder = true, .runsModule = true}},
        {{"python3", "-P", "-m", "unittest", "-v", "test_game"}, {.searchesWorkingFolder = true, .runsModule = true}},
        {{"python3", "-m", "test", "--testdir", "/home/kid/t", "test_game", "-v"},
         {.code = {{"/home/kid/t", CodeKind::folder, "--testdir"}}, .searchesWorkingFolder = true, .runsModule = true}},
        {{"python3.11", "/usr/bin/idle-python3.11", "-r", "/home/kid/game.py"},
         {.script = "/home/kid/game.py", .code = {{"/usr/bin/idle-python3.11", CodeKind::file, "runner"}},
          .runsCommandText = true}},
        // Given nothing to run, a runner shows how it is used.
        {{"python3", "/usr/lib/python3.11/cProfile.py"}, readsScript("/usr/lib/python3.11/cProfile.py")},
        {{"python3", "-m", "timeit"}, {.searchesWorkingFolder = true, .runsModule = true}},
    });
}

TEST(InterpreterCommandLineTest, ToolsThatOnlyReadAFileAreNoRunners) {
    expectReadings({
        {{"python3", "-m", "py_compile", "/home/kid/game.py"}, {.searchesWorkingFolder = true, .runsModule = true}},
        {{"python3", "-m", "json.tool", "/home/kid/x.json"}, {.searchesWorkingFolder = true, .runsModule = true}},
        {{"python3", "/usr/bin/pyflakes3", "/home/kid/homework.py"}, readsScript("/usr/bin/pyflakes3")},
        {{"python3", "/usr/lib/python3.11/tabnanny.py", "/home/kid/homework.py"},
         readsScript("/usr/lib/python3.11/tabnanny.py")},
        // Only the runners' own names: another file or command that merely begins the same way is none.
        {{"python3", "/usr/share/doc/pdb.txt", "/home/kid/game.py"}, readsScript("/usr/share/doc/pdb.txt")},
        {{"python3", "/usr/bin/pdb3-helper", "/home/kid/game.py"}, readsScript("/usr/bin/pdb3-helper")},
        {{"python3", "/usr/share/x/traceback.py", "/home/kid/game.py"}, readsScript("/usr/share/x/traceback.py")},
        {{"node", "./inspect", "/home/kid/game.js"}, readsScript("./inspect")},
        {{"perl", "/usr/bin/pdb3", "/home/kid/game.py"}, readsScript("/usr/bin/pdb3")},  // another interpreter's
    });
}

TEST(InterpreterCommandLineTest, ARunnerItCannotReadWithCertaintyIsSaid) {
    expectReadings({
        {{"python3", "-m", "cProfile", "--bogus", "game.py"},
         {.searchesWorkingFolder = true, .runsModule = true, .uncertainty = "--bogus"}},
        // Both --count and --coverdir begin so.
        {{"python3", "-m", "trace", "--co", "game.py"},
         {.searchesWorkingFolder = true, .runsModule = true, .uncertainty = "--co"}},
        {{"python3.11", "/usr/bin/pdb3.11", "-c"}, {.script = "/usr/bin/pdb3.11", .runsCommandText = true, .uncertainty = "-c"}},
        {{"python3", "-m", "runpy", "-x"}, {.searchesWorkingFolder = true, .runsModule = true, .uncertainty = "-x"}},
        {{"ruby", "/usr/bin/irb3.1", "_1.0-x_", "/usr/share/x.rb"}, readsUncertain("_1.0-x_", "/usr/bin/irb3.1")},
        {{"ruby", "/usr/bin/rdbg3.1", "-c", "rake"},
         {.script = "/usr/bin/rdbg3.1", .runsCommandText = true, .uncertainty = "-c"}},
    });
}

TEST(InterpreterCommandLineTest, TheVariablesOfAnInterpretersRunnersAreAmongItsCodeVariables) {
    const auto ruby = interpreterCodeVariables(*interpreterSyntax("ruby"));
    EXPECT_NE(std::ranges::find(ruby, "IRBRC"), ruby.end());
    EXPECT_NE(std::ranges::find(ruby, "RUBYLIB"), ruby.end());
    const auto python = interpreterCodeVariables(*interpreterSyntax("python3"));
    EXPECT_EQ(std::ranges::find(python, "IRBRC"), python.end());
    expectReadings({{{"ruby", "/usr/bin/irb", "-f", "x.rb"},
                     readsScript("x.rb", {{"/usr/bin/irb", CodeKind::file, "runner"}}),
                     {{"IRBRC", "/tmp/rc"}}}});
}

}  // namespace
}  // namespace norvale::daemon
