#include "judging/emulator_command_line.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {

// Readable failures.
void PrintTo(const EmulatorCommand& command, std::ostream* out) {
    *out << "{program ";
    if (command.program) {
        *out << *command.program;
    } else {
        *out << "-";
    }
    *out << ", code [";
    for (const auto& code : command.code) {
        *out << " " << code.name << (code.kind == NamedCodeKind::file ? " file " : " folder ") << code.source;
    }
    *out << " ], environment [";
    for (const auto& [name, value] : command.environment) *out << " " << name << "=" << value;
    *out << " ], uncertain " << command.uncertainty.value_or("-") << ", wine's own "
         << command.winesOwnProgram.value_or("-") << ", read as shifted " << command.readAsShifted << "}";
}

// Named, not anonymous: its helpers must not meet another test file's in a unity build.
namespace emulator_command_line_testing {

using CodeKind = NamedCodeKind;

TEST(EmulatorCommandLineTest, KnowsTheEmulatorsAndTheLoaderByTheirNames) {
    for (const char* name : {"qemu-x86_64", "qemu-i386", "qemu-aarch64", "qemu-mips64el", "qemu-x86_64-static",
                             "qemu-arm-7.2", "box64", "box86", "ld-linux-x86-64.so.2", "ld-linux.so.2",
                             "ld-linux-aarch64.so.1", "ld-linux-armhf.so.3", "ld.so", "wine", "wine64",
                             "wine64-preloader", "wine-preloader", "wine64-preloader.static"}) {
        EXPECT_NE(emulatorSyntax(name), nullptr) << name;
    }
    for (const char* other : {"qemu-system-x86_64", "qemu-img", "qemu-x86_64x", "qemu-", "boxes", "ld-linux",
                              "ld-linux.so", "ld.so.conf", "ldd", "ld", "sleep", "wineserver", "wineserver64",
                              "winecfg", "winepath", "wine64x", "winepreloader"}) {
        EXPECT_EQ(emulatorSyntax(other), nullptr) << other;
    }
}

struct EmulatorCase {
    std::vector<std::string> arguments;  // the emulator's own name first; it picks the syntax
    EmulatorCommand expected;
    std::map<std::string, std::string> environment{};
};

// `program` names the executable when the command line's first argument does not.
void expectReadings(const std::vector<EmulatorCase>& cases, std::string_view program = {}) {
    for (const auto& c : cases) {
        std::string line;
        for (const auto& argument : c.arguments) line += argument + " ";
        const EmulatorSyntax* syntax = emulatorSyntax(program.empty() ? c.arguments.front() : program);
        ASSERT_NE(syntax, nullptr) << line;
        EmulatorCommand expected = c.expected;
        if (expected.environment.empty()) expected.environment = c.environment;
        EXPECT_EQ(readEmulatorCommand(*syntax, c.arguments, c.environment), expected) << line;
    }
}

TEST(EmulatorCommandLineTest, FindsTheProgramPastTheEmulatorsOwnOptions) {
    expectReadings({
        {{"qemu-x86_64", "/home/kid/game"}, {.program = 1}},
        {{"qemu-x86_64", "-cpu", "max", "--strace", "-0", "name", "game", "-cpu"}, {.program = 6}},
        {{"qemu-x86_64", "--", "-game"}, {.program = 2}},
        {{"ld-linux-x86-64.so.2", "--argv0", "x", "--inhibit-cache", "./game", "--list"}, {.program = 4}},
        {{"box64", "-v"}, {}},
        {{"box64", "/home/kid/game.x86_64", "-v"}, {.program = 1}},
        // Shown its version or usage, it runs nothing.
        {{"qemu-x86_64", "--version"}, {}},
        {{"ld.so", "--help"}, {}},
    });
}

TEST(EmulatorCommandLineTest, ItsOwnOptionsAndVariablesThatNameCodeAreCode) {
    expectReadings({
        {{"qemu-x86_64", "-L", "/home/kid/root", "-plugin", "/usr/lib/qemu/libinsn.so,inline=on", "/usr/games/sl"},
         {.program = 5,
          .code = {{"/home/kid/root", CodeKind::folder, "-L"}, {"/usr/lib/qemu/libinsn.so", CodeKind::file, "-plugin"}}}},
        {{"qemu-aarch64", "--plugin", "inline=on,file=/tmp/p.so", "game"},
         {.program = 3, .code = {{"/tmp/p.so", CodeKind::file, "-plugin"}}}},
        {{"qemu-aarch64", "game"},
         {.program = 1,
          .code = {{"/home/kid/root", CodeKind::folder, "QEMU_LD_PREFIX"}, {"/tmp/p.so", CodeKind::file, "QEMU_PLUGIN"}}},
         {{"QEMU_LD_PREFIX", "/home/kid/root"}, {"QEMU_PLUGIN", "/tmp/p.so"}}},
        // The loader's names take its tokens, $ORIGIN being its program's folder; a bare preload is
        // looked up in the library folders.
        {{"ld-linux-x86-64.so.2", "--library-path", "$ORIGIN/../lib:/opt/x;", "--preload", "libm.so.6 /tmp/p.so",
          "--audit", "/tmp/a.so", "/opt/game/bin/game"},
         {.program = 7,
          .code = {{"/opt/game/bin/../lib", CodeKind::folder, "--library-path"},
                   {"/opt/x", CodeKind::folder, "--library-path"},
                   {".", CodeKind::folder, "--library-path"},
                   {"/tmp/p.so", CodeKind::file, "--preload"},
                   {"/tmp/a.so", CodeKind::file, "--audit"}}}},
        {{"box64", "/usr/games/sl"},
         {.program = 1,
          .code = {{"/tmp/a", CodeKind::folder, "BOX64_LD_LIBRARY_PATH"},
                   {"/tmp/x.so", CodeKind::file, "BOX64_LD_PRELOAD"}}},
         {{"BOX64_LD_LIBRARY_PATH", "/tmp/a"}, {"BOX64_LD_PRELOAD", "/tmp/x.so"}}},
    });
}

TEST(EmulatorCommandLineTest, TheEnvironmentItGivesItsProgramHasItsChanges) {
    expectReadings({
        {{"qemu-x86_64", "-E", "LD_PRELOAD=/tmp/x.so,PYTHONPATH=", "-U", "PYTHONSAFEPATH", "/usr/bin/python3"},
         {.program = 5, .environment = {{"LD_PRELOAD", "/tmp/x.so"}, {"PYTHONPATH", ""}, {"HOME", "/home/kid"}}},
         {{"PYTHONSAFEPATH", "1"}, {"HOME", "/home/kid"}}},
        {{"qemu-x86_64", "/usr/games/sl"},
         {.program = 1, .environment = {{"QEMU_SET_ENV", "LD_AUDIT=/tmp/a.so"}, {"LD_AUDIT", "/tmp/a.so"}}},
         {{"QEMU_SET_ENV", "LD_AUDIT=/tmp/a.so"}}},
    });
}

// The loader, or another emulator, run by an emulator runs the program named after its own options.
TEST(EmulatorCommandLineTest, EmulatorsRunInTurnAreReadThroughToTheProgram) {
    expectReadings({
        {{"qemu-x86_64", "-cpu", "max", "/lib64/ld-linux-x86-64.so.2", "--preload", "/tmp/p.so", "/usr/bin/bash", "-c",
          "x"},
         {.program = 6,
          .code = {{"/lib64/ld-linux-x86-64.so.2", CodeKind::file, "emulator"},
                   {"/tmp/p.so", CodeKind::file, "--preload"}}}},
        {{"qemu-x86_64", "qemu-x86_64", "qemu-x86_64", "qemu-x86_64", "qemu-x86_64", "/usr/games/sl"},
         {.code = {{"qemu-x86_64", CodeKind::file, "emulator"},
                   {"qemu-x86_64", CodeKind::file, "emulator"},
                   {"qemu-x86_64", CodeKind::file, "emulator"}},
          .uncertainty = "emulators in turn"}},
    });
}

TEST(EmulatorCommandLineTest, WhatItCannotReadWithCertaintyIsSaid) {
    expectReadings({
        {{"qemu-x86_64", "-g", "1234", "/usr/games/sl"}, {.uncertainty = "-g"}},
        {{"qemu-x86_64", "/usr/games/sl"}, {.uncertainty = "QEMU_GDB"}, {{"QEMU_GDB", "1234"}}},
        {{"qemu-x86_64", "-bogus", "/usr/games/sl"}, {.uncertainty = "-bogus"}},
        {{"qemu-x86_64", "-", "/usr/games/sl"}, {.uncertainty = "-"}},
        {{"qemu-x86_64", "-L"}, {.uncertainty = "-L"}},
        {{"qemu-x86_64", "-E", "LD_PRELOAD", "/usr/games/sl"}, {.uncertainty = "-E"}},
        {{"qemu-x86_64", "-plugin", "/usr/lib/a,,b.so", "/usr/games/sl"}, {.uncertainty = "-plugin"}},
        {{"qemu-x86_64", "-plugin", "inline=on", "/usr/games/sl"}, {.uncertainty = "-plugin"}},
        // The loader refuses "--", and takes a name without a folder from its library folders.
        {{"ld-linux.so.2", "--", "/usr/games/sl"}, {.uncertainty = "--"}},
        {{"ld-linux.so.2", "-x"}, {.uncertainty = "-x"}},
        {{"ld.so", "game"}, {.uncertainty = "program looked up: game"}},
        {{"box86", "game"}, {.uncertainty = "program looked up: game"}},
        {{"box86", "--bogus", "/usr/games/sl"}, {.uncertainty = "--bogus"}},
    });
}

// Wine takes the program as its first argument. A Windows name is looked up in wine's own drives
// and search path, which this reading does not follow, but for wine's own programs in its system
// folder, which run wine's own code unless its module overrides say otherwise (those of its
// variable here, those of the prefix's registry for the caller to read).
TEST(EmulatorCommandLineTest, WineRunsTheProgramItsFirstArgumentNames) {
    const auto winesOwn = [](std::string name) { return EmulatorCommand{.winesOwnProgram = std::move(name)}; };
    expectReadings({
        {{"wine64", "/home/kid/wgame.exe", "30"}, {.program = 1}},
        {{"wine", "./wgame.exe"}, {.program = 1}},
        {{"wine64", "--version"}, {}},
        {{"wine64", "C:\\windows\\system32\\services.exe"}, winesOwn("C:\\windows\\system32\\services.exe")},
        {{"wine64", "c:\\WINDOWS\\system32\\WineBoot.exe", "--init"}, winesOwn("c:\\WINDOWS\\system32\\WineBoot.exe")},
        {{"wine64", "wgame.exe"}, {.uncertainty = "program looked up: wgame.exe"}},
        {{"wine64", "C:\\users\\kid\\wgame.exe"}, {.uncertainty = "program looked up: C:\\users\\kid\\wgame.exe"}},
        {{"wine64", "C:\\windows\\system32\\cmd.exe"}, {.uncertainty = "program looked up: C:\\windows\\system32\\cmd.exe"}},
        {{"wine64", "C:\\windows\\services.exe"}, {.uncertainty = "program looked up: C:\\windows\\services.exe"}},
        {{"wine64", "C:\\windows\\system32\\services.exe"},
         {.uncertainty = "program looked up: C:\\windows\\system32\\services.exe"},
         {{"WINEDLLOVERRIDES", "services.exe=n"}}},
        {{"wine64", "C:\\windows\\system32\\services.exe"},
         {.uncertainty = "program looked up: C:\\windows\\system32\\services.exe"},
         {{"WINEDLLOVERRIDES", "mscoree=;rpcrt4,services=b,N"}}},
        {{"wine64", "C:\\windows\\system32\\services.exe"},
         winesOwn("C:\\windows\\system32\\services.exe"),
         {{"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}}},
        {{"wine64", "C:\\windows\\syswow64\\services.exe"}, winesOwn("C:\\windows\\syswow64\\services.exe")},
        {{"wine64", "C:\\windows\\system32\\sub\\services.exe"},
         {.uncertainty = "program looked up: C:\\windows\\system32\\sub\\services.exe"}},
        // Wine's setup of a prefix runs its setup file, which is judged as code.
        {{"wine64", "C:\\windows\\system32\\rundll32.exe", "setupapi,InstallHinfSection", "DefaultInstall", "128",
          "\\\\?\\Z:\\usr\\share\\wine\\wine.inf"},
         {.code = {{"/usr/share/wine/wine.inf", CodeKind::file, "setupapi,InstallHinfSection"}},
          .winesOwnProgram = "C:\\windows\\system32\\rundll32.exe"}},
        {{"wine64", "C:\\windows\\system32\\rundll32.exe", "setupapi,InstallHinfSection", "x", "128",
          "C:\\users\\kid\\x.inf"},
         {.uncertainty = "program looked up: C:\\windows\\system32\\rundll32.exe"}},
        {{"wine64", "C:\\windows\\system32\\rundll32.exe", "Z:\\home\\kid\\x.dll,Run"},
         {.uncertainty = "program looked up: C:\\windows\\system32\\rundll32.exe"}},
        {{"wine64", "C:\\windows\\system32\\iexplore.exe", "/RegServer"}, winesOwn("C:\\windows\\system32\\iexplore.exe")},
        {{"wine64", "C:\\windows\\system32\\iexplore.exe", "Z:\\home\\kid\\page.html"},
         {.uncertainty = "program looked up: C:\\windows\\system32\\iexplore.exe"}},
        {{"wine64", "-x", "/opt/game.exe"}, {.uncertainty = "-x"}},
        {{"wine64", "/opt/game.exe"},
         {.program = 1, .code = {{"/home/kid/dlls", CodeKind::folder, "WINEDLLPATH"}, {"/opt/w", CodeKind::folder, "WINEDLLPATH"}}},
         {{"WINEDLLPATH", "/home/kid/dlls:/opt/w"}}},
    });
}

// The preloader as wine executes it, once it has taken its own name out, and once wine has taken
// its own out too (the room they freed at the end left as empty arguments); and as a loader of any
// program. Read without its own name, the caller checks that it has loaded its program.
TEST(EmulatorCommandLineTest, WinesPreloaderIsReadInEachFormItsCommandLineTakes) {
    const auto wineFile = [] { return NamedCode{"/usr/lib/wine/wine64", CodeKind::file, "emulator"}; };
    expectReadings(
        {
            {{"/usr/lib/wine/wine64-preloader", "/usr/lib/wine/wine64", "/home/kid/wgame.exe", "30"},
             {.program = 2, .code = {wineFile()}}},
            {{"/usr/lib/wine/wine64", "/home/kid/wgame.exe", "30", "", ""},
             {.program = 1, .code = {wineFile()}, .readAsShifted = true}},
            {{"/home/kid/wgame.exe", "30", "", "", ""}, {.program = 0, .readAsShifted = true}},
            {{"C:\\windows\\system32\\explorer.exe", "/desktop", "", ""},
             {.winesOwnProgram = "C:\\windows\\system32\\explorer.exe", .readAsShifted = true}},
            {{"C:\\windows\\system32\\rundll32.exe", "setupapi,InstallHinfSection", "PreInstall", "128",
              "\\\\?\\Z:\\usr\\share\\wine\\wine.inf", "", ""},
             {.code = {{"/usr/share/wine/wine.inf", CodeKind::file, "setupapi,InstallHinfSection"}},
              .winesOwnProgram = "C:\\windows\\system32\\rundll32.exe",
              .readAsShifted = true}},
            {{"C:\\users\\kid\\wgame.exe", "", ""},
             {.uncertainty = "program looked up: C:\\users\\kid\\wgame.exe", .readAsShifted = true}},
            {{"wine64-preloader", "/usr/bin/python3", "/home/kid/game.py"}, {.program = 1}},
            {{"/usr/lib/wine/wine64-preloader", "/usr/lib/wine/wine64", "/opt/game.exe"},
             {.program = 2, .code = {{"/home/kid/dlls", CodeKind::folder, "WINEDLLPATH"}, wineFile()}},
             {{"WINEDLLPATH", "/home/kid/dlls"}}},
            // A first argument the preloader was given and ignores reads like a rewritten one.
            {{"/opt/game.exe", "/usr/lib/wine/wine64", "/home/kid/wgame.exe"}, {.program = 0, .readAsShifted = true}},
        },
        "wine64-preloader.static");
}

}  // namespace emulator_command_line_testing
}  // namespace norvale::daemon
