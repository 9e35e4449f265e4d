#include "monitoring/interpreter_command_line.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {

// Readable failures.
void PrintTo(const InterpreterCommand& command, std::ostream* out) {
    *out << "{script " << command.script.value_or("-") << ", code [";
    for (const auto& code : command.code) {
        *out << " " << code.name << (code.kind == NamedCodeKind::file ? " file " : " folder ") << code.source;
    }
    *out << " ], working folder " << command.searchesWorkingFolder << ", module " << command.runsModule
         << ", text " << command.runsCommandText << ", self-contained " << command.isSelfContained << ", uncertain "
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
        {{"java", "Hello.java"}, readsScript("Hello.java")},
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
        {{"bash", "-s", "/tmp/x.sh"}, readsCommandText()},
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

}  // namespace
}  // namespace norvale::daemon
