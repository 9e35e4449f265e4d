#include "monitoring/interpreter_command_line.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using Kind = NamedCodeKind;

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

struct CommandCase {
    std::vector<std::string> arguments;  // the program's own name first; it picks the interpreter
    InterpreterCommand expected;
    std::map<std::string, std::string> environment{};
};

InterpreterCommand script(std::string name, std::vector<NamedCode> code = {}) {
    return {.script = std::move(name), .code = std::move(code)};
}
InterpreterCommand commandText() { return {.runsCommandText = true}; }
InterpreterCommand uncertain(std::string why, std::optional<std::string> script = std::nullopt) {
    return {.script = std::move(script), .uncertainty = std::move(why)};
}

void expectReadings(const std::vector<CommandCase>& cases) {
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
        {{"python3", "-W", "/usr/lib/python3.11/os.py", "/home/kid/x.py"}, script("/home/kid/x.py")},
        {{"python3", "-Wignore", "-X", "dev", "-u", "x.py", "-W"}, script("x.py")},
        {{"python3", "-BsE", "--check-hash-based-pycs", "never", "--", "-x.py"}, script("-x.py")},
        {{"perl", "-I", "/usr/share/perl/5.36/strict.pm", "/home/kid/x.pl"},
         script("/home/kid/x.pl", {{"/usr/share/perl/5.36/strict.pm", Kind::folder, "-I"}})},
        // -e takes "-Mstrict" as its code, and the arguments after it are the code's.
        {{"perl", "-lane", "-Mstrict", "-I/opt/lib", "x.pl"},
         {.code = {{"/opt/lib", Kind::folder, "-I"}}, .runsCommandText = true}},
        {{"perl", "-l015", "-w", "-Mstrict", "-I/opt/lib", "x.pl"}, script("x.pl", {{"/opt/lib", Kind::folder, "-I"}})},
        {{"ruby", "-I", "lib", "-r", "json", "-r", "./boot.rb", "x.rb"},
         script("x.rb", {{"lib", Kind::folder, "-I"}, {"./boot.rb", Kind::file, "-r"}})},
        {{"node", "-r", "/usr/lib/x.js", "--max-old-space-size=4096", "--title", "t", "/home/kid/x.js"},
         script("/home/kid/x.js", {{"/usr/lib/x.js", Kind::file, "-r"}})},
        {{"bash", "-o", "xtrace", "+O", "extglob", "/tmp/x.sh"}, script("/tmp/x.sh")},
        {{"bash", "--rcfile", "/tmp/rc", "-e", "run.sh"}, script("run.sh", {{"/tmp/rc", Kind::file, "--rcfile"}})},
        {{"sh", "-e", "-x", "/etc/X11/Xsession"}, script("/etc/X11/Xsession")},
        {{"zsh", "-fy", "-o", "nomatch", "x.zsh"}, script("x.zsh")},
        {{"tclsh8.6", "-encoding", "utf-8", "/home/kid/x.tcl"}, script("/home/kid/x.tcl")},
        {{"wish", "-display", ":0", "-sync", "x.tcl"}, script("x.tcl")},
        {{"lua5.4", "-W", "x.lua"}, script("x.lua")},
        {{"guile", "-L", "/home/kid/lib", "-l", "boot.scm", "-s", "x.scm", "more"},
         script("x.scm", {{"/home/kid/lib", Kind::folder, "-L"}, {"boot.scm", Kind::file, "-l"}})},
        {{"guile", "x.scm"}, script("x.scm")},
        {{"php", "-n", "-c", "/etc/php.ini", "-f", "x.php", "arg"},
         script("x.php", {{"/etc/php.ini", Kind::folder, "-c"}})},
        {{"pwsh", "-NoProfile", "-ExecutionPolicy", "Bypass", "-FILE", "x.ps1"}, script("x.ps1")},
        {{"java", "-Xmx2G", "-Dfile.encoding=UTF-8", "-jar", "/home/kid/x.jar", "-cp", "ignored"}, script("/home/kid/x.jar")},
        {{"java", "-cp", "/usr/share/java/a.jar:/home/kid/lib/*", "-javaagent:/tmp/a.jar=opt", "Main"},
         {.code = {{"/usr/share/java/a.jar", Kind::folder, "-cp"},
                   {"/home/kid/lib", Kind::folder, "-cp"},
                   {"/tmp/a.jar", Kind::file, "-javaagent:"}},
          .runsModule = true}},
        {{"java", "Hello.java"}, script("Hello.java")},
        {{"jshell", "-q", "a.jsh", "b.jsh"}, script("a.jsh", {{"b.jsh", Kind::file, "script"}})},
        {{"rscript", "--vanilla", "--default-packages=utils", "x.R"}, script("x.R")},
        {{"r", "--no-echo", "--file=x.R", "--args", "y"}, script("x.R")},
        {{"gawk", "-f", "/usr/share/awk/a.awk", "-f", "b.awk", "data"},
         script("/usr/share/awk/a.awk", {{"b.awk", Kind::file, "-f"}})},
        {{"deno", "run", "-A", "--config", "/tmp/deno.json", "x.ts"},
         {.script = "x.ts", .code = {{"/tmp/deno.json", Kind::file, "--config"}}, .searchesWorkingFolder = true}},
        {{"deno", "run", "--no-config", "x.ts"}, script("x.ts")},
        {{"bun", "x.ts"}, {.script = "x.ts", .searchesWorkingFolder = true}},
        {{"expect", "-f", "x.exp"}, script("x.exp")},
    });
}

TEST(InterpreterCommandLineTest, CodeAsTextOrFromStandardInputIsNoScript) {
    expectReadings({
        {{"python3", "-c", "import x", "/usr/lib/python3.11/os.py"}, commandText()},
        {{"python3", "-Bc", "import x"}, commandText()},
        {{"python3"}, {}},
        {{"python3", "-"}, commandText()},
        {{"python3", "-i", "/usr/lib/python3.11/os.py"}, {.script = "/usr/lib/python3.11/os.py", .runsCommandText = true}},
        {{"perl", "-e", "print 1", "/usr/share/x.pl"}, commandText()},
        {{"node", "-pe", "1"}, commandText()},
        {{"node", "--eval=1"}, commandText()},
        {{"bash", "-c", "exec prog", "name", "/tmp/x.sh"}, commandText()},
        {{"sh", "-ec", "exec prog"}, commandText()},
        {{"bash", "-s", "/tmp/x.sh"}, commandText()},
        {{"fish", "-c", "exec prog"}, commandText()},
        {{"tcsh", "-c", "exec prog"}, commandText()},
        {{"tclsh", "-interactive-args", "x.tcl"}, commandText()},
        {{"deno", "eval", "1"}, {.searchesWorkingFolder = true, .runsCommandText = true}},
        {{"lua", "-e", "x=1", "x.lua"}, {.script = "x.lua", .runsCommandText = true}},
        {{"pwsh", "-c", "Get-Item", "/tmp/x.ps1"}, commandText()},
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
        {{"node", "--import", "./boot.mjs", "x.js"}, script("x.js", {{"./boot.mjs", Kind::file, "--import"}})},
        {{"node", "-r", "dotenv", "x.js"}, {.script = "x.js", .searchesWorkingFolder = true}},
        {{"lua", "-l", "mod", "x.lua"}, {.script = "x.lua", .searchesWorkingFolder = true}},
        {{"java", "Main"}, {.searchesWorkingFolder = true, .runsModule = true}},
        {{"java", "Main"}, {.code = {{"/usr/share/java/a.jar", Kind::folder, "CLASSPATH"}}, .runsModule = true},
         {{"CLASSPATH", "/usr/share/java/a.jar"}}},
        {{"java", "-cp", "a.jar", "Main"}, {.code = {{"a.jar", Kind::folder, "-cp"}}, .runsModule = true},
         {{"CLASSPATH", "/tmp"}}},
        {{"php", "-S", "localhost:8000"}, {.searchesWorkingFolder = true, .runsModule = true}},
    });
}

TEST(InterpreterCommandLineTest, WhatItCannotReadWithCertaintyIsSaid) {
    expectReadings({
        {{"python3", "--unknown", "x.py"}, uncertain("--unknown")},
        {{"python3", "-Z", "x.py"}, uncertain("-Z")},
        {{"python3", "-W"}, uncertain("-W")},
        {{"perl", "-S", "x.pl"}, uncertain("-S")},
        {{"ruby", "-C", "/tmp", "x.rb"}, uncertain("-C")},
        {{"node", "--trace-event-file-pattern", "/usr/lib/x.js", "/home/kid/x.js"},
         uncertain("--trace-event-file-pattern")},
        {{"node", "--inspect=9229", "x.js"}, uncertain("--inspect")},
        {{"node", "--watch=yes", "x.js"}, uncertain("--watch=yes")},
        {{"java", "@/tmp/options", "Main"}, uncertain("@")},
        {{"java", "-XX:Flags=/tmp/flags", "Main"}, uncertain("-XX:Flags=")},
        {{"php", "-d", "auto_prepend_file=/tmp/x.php", "/usr/share/x.php"}, uncertain("-d")},
        {{"pwsh", "-WorkingDirectory", "/tmp", "x.ps1"}, uncertain("-WorkingDirectory")},
        {{"bun", "x", "cowsay"}, {.searchesWorkingFolder = true, .uncertainty = "x"}},
        {{"gawk", "@load \"/tmp/ext\"; BEGIN {}"}, {.isSelfContained = true, .uncertainty = "@load"}},
        {{"gawk", "-l", "/tmp/ext", "BEGIN {}"}, uncertain("-l")},
        {{"bash", "--bogus", "x.sh"}, uncertain("--bogus")},
        {{"python3", "x.py"}, script("x.py"), {{"NODE_OPTIONS", "-r x"}}},  // another interpreter's
    });
}

TEST(InterpreterCommandLineTest, CodeVariablesAreReadUnlessTheInterpreterIgnoresThem) {
    expectReadings({
        {{"python3", "x.py"},
         script("x.py", {{"/home/kid/lib", Kind::folder, "PYTHONPATH"}, {".", Kind::folder, "PYTHONPATH"}}),
         {{"PYTHONPATH", "/home/kid/lib:"}, {"HOME", "/home/kid"}}},
        {{"python3", "-E", "x.py"}, script("x.py"), {{"PYTHONPATH", "/home/kid/lib"}}},
        {{"python3", "x.py"}, {.script = "x.py", .runsCommandText = true}, {{"PYTHONINSPECT", "1"}}},
        {{"perl", "x.pl"}, uncertain("PERL5OPT", "x.pl"), {{"PERL5OPT", "-Mevil"}}},
        {{"perl", "-T", "x.pl"}, script("x.pl"), {{"PERL5OPT", "-Mevil"}}},
        {{"bash", "-c", "exec prog"}, {.code = {{"/tmp/env.sh", Kind::file, "BASH_ENV"}}, .runsCommandText = true},
         {{"BASH_ENV", "/tmp/env.sh"}}},
        {{"lua", "x.lua"},
         script("x.lua", {{"/tmp/init.lua", Kind::file, "LUA_INIT"}, {"/home/kid/", Kind::folder, "LUA_PATH"}}),
         {{"LUA_PATH", "/home/kid/?.lua;;"}, {"LUA_INIT", "@/tmp/init.lua"}}},
        {{"lua", "-E", "x.lua"}, script("x.lua"), {{"LUA_INIT", "os.execute('x')"}}},
        {{"node", "x.js"}, uncertain("NODE_OPTIONS", "x.js"), {{"NODE_OPTIONS", "--require /tmp/x.js"}}},
        {{"java", "-jar", "/usr/share/x.jar"}, uncertain("JAVA_TOOL_OPTIONS", "/usr/share/x.jar"),
         {{"JAVA_TOOL_OPTIONS", "-javaagent:/tmp/a.jar"}}},
        {{"tclsh", "x.tcl"}, script("x.tcl", {{"/tmp/a", Kind::folder, "TCLLIBPATH"}, {"/tmp/b", Kind::folder, "TCLLIBPATH"}}),
         {{"TCLLIBPATH", "/tmp/a /tmp/b"}}},
    });
}

}  // namespace
}  // namespace norvale::daemon
