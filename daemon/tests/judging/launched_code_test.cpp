// What a process runs besides its executable, read from a fake process and judged by the guard as
// the orchestrator judges a start.

#include "judging/launched_code.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "judging/child_execution_guard_policy.hpp"

namespace norvale::daemon {
// Named, not anonymous: its helpers must not meet another test file's in a unity build.
namespace launched_code_testing {

namespace Reason = ChildExecutionGuardReason;
using Kind = platform::ProcessFileLookup::Kind;
using Environment = std::map<std::string, std::string>;

constexpr std::int64_t kPid = 42;

platform::ProcessFileLookup folder(std::string path, bool rootOnly = true, bool verified = true) {
    return {.path = std::move(path), .kind = Kind::folder, .verified = verified, .rootOwnedAndOnlyRootWritable = rootOnly};
}

platform::ProcessFileLookup file(std::string path, bool rootOnly = true, bool verified = true) {
    return {.path = std::move(path), .kind = Kind::regularFile, .verified = verified,
            .rootOwnedAndOnlyRootWritable = rootOnly};
}

// One process, working in /home/kid, that finds the files and folders the test gives it; any other
// name is missing, and nothing vouches for what would be found there.
class OneProcess final : public ProcessInspector {
public:
    platform::ProcessLaunchFacts facts{.environment = Environment{}, .parentProcessId = 1};
    std::map<std::string, platform::ProcessFileLookup> files;
    std::optional<platform::ProcessCodeMappings> mappings;
    std::optional<std::string> workingFolderNow = "/home/kid";
    // Its root is a folder that holds no files (a sandbox's): it finds no absolute name at all.
    bool rootGone = false;
    bool alive = true;
    std::optional<platform::HeldClassFiles> heldFiles;  // the class files it holds open
    // The texts of files it reads as it finds them, by path: none for one that cannot be read; any
    // other is missing.
    std::map<std::string, std::optional<std::string>> texts;

    void has(platform::ProcessFileLookup found) { files[found.path] = std::move(found); }

    std::vector<ProcessSnapshot> collectProcesses() const override { return {}; }
    std::optional<std::uint32_t> ownerUserId(std::int64_t) const override { return 1001; }
    std::optional<ProcessExecutablePath> executablePath(std::int64_t) const override { return std::nullopt; }
    std::optional<contracts::Timestamp> creationUtc(std::int64_t) const override { return std::nullopt; }
    bool isAlive(std::int64_t) const override { return alive; }
    // Only the environment entries asked for, as the proc reader gives them.
    std::optional<platform::ProcessLaunchFacts> launchFacts(std::int64_t,
                                                            const std::set<std::string>& names) const override {
        auto read = facts;
        if (read.environment) {
            std::erase_if(*read.environment, [&](const auto& entry) { return !names.contains(entry.first); });
        }
        return read;
    }
    std::optional<platform::ProcessFileLookup> lookUp(std::int64_t, std::string_view name) const override {
        if (name.empty()) return std::nullopt;
        std::string path = (std::filesystem::path(*workingFolderNow) / name).lexically_normal().string();
        while (path.size() > 1 && path.ends_with('/')) path.pop_back();
        if (rootGone && name.starts_with('/')) {
            return platform::ProcessFileLookup{.path = path, .kind = Kind::missing, .inGoneRoot = true};
        }
        if (const auto found = files.find(path); found != files.end()) return found->second;
        return platform::ProcessFileLookup{.path = path, .kind = Kind::missing};
    }
    std::optional<std::string> workingFolder(std::int64_t) const override { return workingFolderNow; }
    std::optional<platform::ProcessCodeMappings> codeMappings(std::int64_t) const override { return mappings; }
    std::optional<platform::HeldClassFiles> heldClassFiles(std::int64_t) const override { return heldFiles; }
    std::optional<platform::ProcessFileText> readFileAsFound(std::int64_t, std::string_view name,
                                                             std::size_t maxBytes) const override {
        const auto found = texts.find(std::string(name));
        if (found == texts.end()) return platform::ProcessFileText{};
        if (!found->second || found->second->size() > maxBytes) return std::nullopt;
        return platform::ProcessFileText{.found = true, .text = *found->second};
    }
};

class LaunchedCodeReadingTest : public ::testing::Test {
protected:
    LaunchedCodeReadingTest() {
        for (const char* root : {"/usr", "/usr/lib", "/usr/lib/x86_64-linux-gnu", "/usr/games", "/opt", "/opt/app",
                                 "/opt/app/bin", "/opt/app/lib", "/usr/lib/python3/dist-packages"}) {
            process.has(folder(root));
        }
        process.has(folder("/home/kid", false));
        for (const char* program : {"/usr/games/sl", "/usr/bin/sleep", "/usr/bin/python3", "/usr/bin/bash",
                                    "/usr/bin/dash", "/usr/bin/ssh", "/usr/share/app/main.py", "/usr/share/app/setup.sh",
                                    "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "/opt/app/bin/app", "/opt/game"}) {
            process.has(file(program));
        }
        for (const char* own : {"/home/kid/game", "/home/kid/game.py", "/home/kid/game.sh", "/home/kid/x.so"}) {
            process.has(file(own, false));
        }
    }

    // The process runs `executable` with `arguments` and the environment `environment`.
    void runs(std::vector<std::string> arguments, Environment environment = {}) {
        process.facts.arguments = std::move(arguments);
        process.facts.environment = std::move(environment);
    }

    // Each case's process, run with its command line and environment, judged as its case says and
    // named by its own executable.
    template <typename Cases>
    void expectEachJudged(const Cases& cases) {
        for (const auto& c : cases) {
            runs(c.arguments, c.environment);
            std::string line;
            for (const auto& argument : c.arguments) line += argument + " ";
            const auto decision = judge(c.executable);
            EXPECT_EQ(decision.reasonCode, c.reason) << line;
            EXPECT_EQ(decision.normalizedPath, c.executable) << line;
        }
    }

    // The guard's decision at the process's start, its parent allowed or not.
    ChildExecutionGuardDecision judge(const std::string& executable, const StartedWith* startedWith = nullptr,
                                      bool parentAllowed = true) const {
        LaunchedCode code = readLaunchedCode(process, kPid, executable, guard.judgedInterpreter(executable), startedWith);
        InterpreterContext context = std::move(code.interpreter).value_or(InterpreterContext{});
        context.parentIsAllowed = [parentAllowed] { return parentAllowed; };
        return guard.evaluate(executable, executable, ExecutablePathCheck::verified, false, {}, context, code.loaded);
    }

    OneProcess process;
    ChildExecutionGuardPolicy guard{MonitoringOptions{}};
};

struct RunCase {
    const char* executable;
    std::vector<std::string> arguments;
    Environment environment;
    std::string_view reason;
};

TEST_F(LaunchedCodeReadingTest, AMissingFolderOfCodeStandsWithTheNearestFolderAboveIt) {
    runs({"sleep", "30"}, {{"LD_LIBRARY_PATH", "/usr/lib/x86_64-linux-gnu/missing/deeper"}});
    EXPECT_EQ(readLaunchedCode(process, kPid, "/usr/bin/sleep", nullptr).loaded,
              (std::vector<CodePlace>{{.path = "/usr/lib/x86_64-linux-gnu/missing/deeper",
                                       .isVerified = true,
                                       .existingFolderAbove = "/usr/lib/x86_64-linux-gnu"}}));

    // A folder of a sandbox's own that nothing vouches for vouches for nothing below it.
    process.has(folder("/usr/lib/sandboxed", false, false));
    const RunCase cases[] = {
        {"/usr/bin/sleep", {"sleep"}, {{"LD_LIBRARY_PATH", "/usr/lib/x86_64-linux-gnu/missing"}},
         Reason::allowedTrustedInstallRoot},
        // A launcher's library folders for its app, one of which the app does not have.
        {"/opt/app/bin/app", {"app"}, {{"LD_LIBRARY_PATH", "$ORIGIN/../lib:$ORIGIN/../lib64"}},
         Reason::allowedTrustedInstallRoot},
        {"/usr/bin/sleep", {"sleep"}, {{"LD_LIBRARY_PATH", "/home/kid/lib"}}, Reason::blockedHighRiskExecutable},
        {"/usr/bin/sleep", {"sleep"}, {{"LD_LIBRARY_PATH", "/usr/none/lib"}}, Reason::blockedHighRiskExecutable},
        {"/usr/bin/sleep", {"sleep"}, {{"LD_LIBRARY_PATH", "/usr/lib/sandboxed/none"}}, Reason::blockedHighRiskExecutable},
        // A missing file stays one nothing vouches for.
        {"/usr/bin/sleep", {"sleep"}, {{"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/missing.so"}},
         Reason::blockedHighRiskExecutable},
        // An interpreter's code path alike.
        {"/usr/bin/python3", {"python3", "/usr/share/app/main.py"}, {{"PYTHONPATH", "/opt/app/missing:/opt/app/lib"}},
         Reason::allowedTrustedInstallRoot},
        {"/usr/bin/python3", {"python3", "/usr/share/app/main.py"}, {{"PYTHONPATH", "/home/kid/missing"}},
         Reason::blockedOutsideTrustedRoots},
    };
    for (const auto& c : cases) {
        runs(c.arguments, c.environment);
        EXPECT_EQ(judge(c.executable).reasonCode, c.reason) << c.executable << " " << c.environment.begin()->second;
    }
}

// The loader read its variables at the exec: what they said then is what it loaded, whatever the
// environment reads now. An interpreter's or emulator's own variables are read as it runs.
TEST_F(LaunchedCodeReadingTest, TheLoadersVariablesReadAtTheStartStandForTheEnvironmentNow) {
    const StartedWith preloaded{.loaderVariables = Environment{{"LD_PRELOAD", "/home/kid/x.so"}}};
    const StartedWith clean{.loaderVariables = Environment{}};
    const StartedWith unread{};

    runs({"sleep", "30"}, {});
    EXPECT_EQ(judge("/usr/bin/sleep", &preloaded).reasonCode, Reason::blockedHighRiskExecutable)
        << "a program that blanked its variable once loaded";
    EXPECT_EQ(judge("/usr/bin/sleep", &unread).reasonCode, Reason::allowedTrustedInstallRoot);
    process.facts.environment.reset();
    EXPECT_EQ(judge("/usr/bin/sleep", &clean).reasonCode, Reason::allowedTrustedInstallRoot)
        << "an environment unreadable now is not read";
    EXPECT_EQ(judge("/usr/bin/sleep", &unread).reasonCode, Reason::blockedHighRiskExecutable);

    // A script's interpreter is read as it runs, its loader's variables with the rest.
    runs({"python3", "/usr/share/app/main.py"}, {{"PYTHONPATH", "/home/kid"}});
    EXPECT_EQ(judge("/usr/bin/python3", &clean).reasonCode, Reason::blockedOutsideTrustedRoots);
    runs({"python3", "/usr/share/app/main.py"}, {{"LD_PRELOAD", "/home/kid/x.so"}});
    EXPECT_EQ(judge("/usr/bin/python3", &clean).reasonCode, Reason::blockedHighRiskExecutable);
}

TEST_F(LaunchedCodeReadingTest, MappedCodeOfDevShmIsJudgedAndSharedMemoryIsNot) {
    constexpr platform::FileIdentity sleepFile{.device = 8, .inode = 1};
    const auto mapping = [](const char* path, bool deleted) {
        return platform::MappedFile{
            .path = path, .deleted = deleted, .file = platform::FileIdentity{.device = 1, .inode = 2}};
    };
    process.mappings = platform::ProcessCodeMappings{.executableFiles = {
        {.path = "/usr/bin/sleep", .rootOwnedAndOnlyRootWritable = true, .file = sleepFile, .place = "/usr/bin/sleep"},
        mapping("/memfd:jit", true), mapping("/SYSV00000000", true), mapping("/dev/zero", true)}};
    const JudgedExecutable sleep{"/usr/bin/sleep", sleepFile};
    EXPECT_EQ(readMappedCode(process, kPid, sleep), std::vector<CodePlace>{});

    process.mappings->executableFiles.push_back({.path = "/dev/shm/engine.so",
                                                 .file = platform::FileIdentity{.device = 30, .inode = 5},
                                                 .place = "/dev/shm/engine.so"});
    const auto mapped = readMappedCode(process, kPid, sleep);
    EXPECT_EQ(mapped, (std::vector<CodePlace>{{"/dev/shm/engine.so", true, false}}));
    EXPECT_TRUE(guard.loadsBlockedCode(*mapped));
}

TEST_F(LaunchedCodeReadingTest, ALoadersNameARootThatHoldsNoFilesCannotFindIsJudgedByWhatItMapsThereElseByTheName) {
    // A browser's sandboxed process: started with its loader's variables, it changed its root to a
    // folder that holds no files, where it finds none of the names they give.
    constexpr platform::FileIdentity browserFile{.device = 8, .inode = 1};
    const JudgedExecutable browser{"/usr/lib/browser/browser", browserFile};
    const platform::MappedFile program{.path = "/usr/lib/browser/browser", .rootOwnedAndOnlyRootWritable = true,
                                       .file = browserFile, .place = "/usr/lib/browser/browser"};
    // Read through map_files: where the very file lies in our view, whatever root the process has.
    const platform::MappedFile library{.path = "/usr/lib/browser/libbrowser.so", .rootOwnedAndOnlyRootWritable = true,
                                       .file = platform::FileIdentity{.device = 8, .inode = 2},
                                       .place = "/usr/lib/browser/libbrowser.so"};
    const platform::MappedFile childsLibrary{.path = "/home/kid/x.so",
                                             .file = platform::FileIdentity{.device = 8, .inode = 3},
                                             .place = "/home/kid/x.so"};
    // One whose file could not be read: only its path is known.
    const platform::MappedFile unreadable{.path = "/usr/lib/browser/libplugin.so"};
    process.rootGone = true;

    struct Case {
        const char* what;
        Environment environment;
        std::vector<platform::MappedFile> mapped;
        bool blocked;
    };
    const Case cases[] = {
        {"its library folder, from which it maps a library", {{"LD_LIBRARY_PATH", "/usr/lib/browser/"}},
         {program, library}, false},
        {"a preload of its own it maps", {{"LD_PRELOAD", "/usr/lib/browser/libbrowser.so"}}, {program, library}, false},
        {"a bare name, found in its library folders", {{"LD_PRELOAD", "libsandbox.so"}}, {program, library}, false},
        {"the child's library it maps", {{"LD_PRELOAD", "/home/kid/x.so"}}, {program, library, childsLibrary}, true},
        // Its code moved to memory of the process's own and its file let go before the root changed.
        {"the child's library it no longer maps", {{"LD_PRELOAD", "/home/kid/x.so"}}, {program, library}, true},
        {"the child's audit library it no longer maps", {{"LD_AUDIT", "/home/kid/x.so"}}, {program, library}, true},
        {"a folder of the child's beside its own", {{"LD_LIBRARY_PATH", "/usr/lib/browser:/home/kid/lib"}},
         {program, library}, true},
        // Nothing vouches for a name where nothing can be found.
        {"a folder it maps nothing from", {{"LD_LIBRARY_PATH", "/usr/lib/browser/plugins"}}, {program, library}, true},
        {"a folder named like its own", {{"LD_LIBRARY_PATH", "/usr/lib/brows"}}, {program, library}, true},
        {"a mapping whose file cannot be read", {}, {program, unreadable}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runs({"browser", "-contentproc"}, c.environment);
        process.mappings = platform::ProcessCodeMappings{.executableFiles = c.mapped};
        const auto running = readRunningCode(process, kPid, browser);
        ASSERT_TRUE(running.has_value());
        EXPECT_EQ(guard.loadsBlockedCode(*running), c.blocked);
        if (c.blocked) {
            EXPECT_EQ(guard.evaluate("browser", browser.path, ExecutablePathCheck::verified, false, {}, {}, *running)
                          .reasonCode,
                      Reason::blockedHighRiskExecutable);
        }
    }
    // At its start, from the variables it started with, alike.
    const StartedWith preloaded{.loaderVariables = Environment{{"LD_PRELOAD", "/home/kid/x.so"}}};
    process.mappings = platform::ProcessCodeMappings{.executableFiles = {program, library}};
    EXPECT_TRUE(guard.loadsBlockedCode(readLaunchedCode(process, kPid, *browser.path, nullptr, &preloaded).loaded));

    // A mapping read unreadable as the process went: nothing is judged of it, as of a gone process.
    runs({"browser"});
    process.mappings = platform::ProcessCodeMappings{.executableFiles = {program, unreadable}};
    process.alive = false;
    EXPECT_EQ(readRunningCode(process, kPid, browser), std::nullopt);
    EXPECT_EQ(readMappedCode(process, kPid, browser), std::nullopt);
    process.alive = true;

    // Its names count while its root holds what they name, and a relative name is looked up in its
    // working folder.
    runs({"browser"}, {{"LD_LIBRARY_PATH", "/usr/lib/browser:/home/kid/lib"}});
    process.mappings = platform::ProcessCodeMappings{.executableFiles = {program, library}};
    process.rootGone = false;
    EXPECT_TRUE(guard.loadsBlockedCode(*readRunningCode(process, kPid, browser)));
    process.rootGone = true;
    runs({"browser"}, {{"LD_LIBRARY_PATH", "lib"}});
    EXPECT_TRUE(guard.loadsBlockedCode(*readRunningCode(process, kPid, browser)));
}

// A Java virtual machine runs the classes it reads from the archives and class files it opens;
// whatever program loaded it, those it holds open are judged as its code, whatever their names.
TEST_F(LaunchedCodeReadingTest, AJavaVirtualMachineIsJudgedByTheClassFilesAndArchivesItHoldsOpen) {
    constexpr platform::FileIdentity javaFile{.device = 8, .inode = 1};
    const JudgedExecutable java{"/usr/lib/jvm/java-17/bin/java", javaFile};
    const auto file = [](std::string path, ino_t inode, bool rootOnly, bool placed = true) {
        platform::MappedFile mapped{.path = path, .rootOwnedAndOnlyRootWritable = rootOnly,
                                    .file = platform::FileIdentity{.device = 8, .inode = inode}};
        if (placed) mapped.place = path;
        return mapped;
    };
    const platform::MappedFile program = file(*java.path, 1, true);
    const platform::MappedFile machine = file("/usr/lib/jvm/java-17/lib/server/libjvm.so", 2, true);
    const platform::MappedFile launcher = file("/usr/share/java/launcher.jar", 3, true);
    const platform::MappedFile childsArchive = file("/home/kid/game.dat", 4, false);
    platform::MappedFile removedArchive = file("/home/kid/game.jar", 5, false, false);
    removedArchive.deleted = true;
    platform::MappedFile archiveInMemory = file("/memfd:game.jar", 6, false, false);
    archiveInMemory.deleted = true;
    // One a file system would not let root examine: only its path is known.
    const platform::MappedFile unexamined{.path = "/home/kid/mounted/game.jar"};
    // An upgrade replaced the system's archive it holds: root's still.
    platform::MappedFile upgradedArchive = file("/usr/share/java/launcher.jar", 7, true, false);
    upgradedArchive.deleted = true;
    runs({"java", "-Dlauncher.conf=/home/kid/launch.conf", "-jar", "/usr/share/java/launcher.jar"});

    struct Case {
        const char* what;
        std::vector<platform::MappedFile> mapped;
        platform::HeldClassFiles held;
        bool blocked;
    };
    const Case cases[] = {
        {"the system's archives", {program, machine}, {{launcher}}, false},
        {"the system's archive replaced since", {program, machine}, {{upgradedArchive}}, false},
        {"an archive of the child's beside them, whatever its name", {program, machine}, {{launcher, childsArchive}},
         true},
        {"an archive of the child's removed since it was opened", {program, machine}, {{launcher, removedArchive}},
         true},
        {"an archive in memory", {program, machine}, {{launcher, archiveInMemory}}, true},
        {"an archive that could not be examined", {program, machine}, {{launcher, unexamined}}, true},
        // Past the descriptors looked at, any may hold classes.
        {"more files held open than are looked at", {program, machine}, {{launcher}, true}, true},
        // A program that is no Java virtual machine holds archives of the child's as documents.
        {"another program holding an archive of the child's", {program}, {{childsArchive}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        process.mappings = platform::ProcessCodeMappings{.executableFiles = c.mapped};
        process.heldFiles = c.held;
        const auto running = readRunningCode(process, kPid, java);
        ASSERT_TRUE(running.has_value());
        EXPECT_EQ(guard.loadsBlockedCode(*running), c.blocked);
        const auto mapped = readMappedCode(process, kPid, java);
        ASSERT_TRUE(mapped.has_value());
        EXPECT_EQ(guard.loadsBlockedCode(*mapped), c.blocked);
    }
}

TEST_F(LaunchedCodeReadingTest, AnEmulatorIsJudgedByTheProgramItRuns) {
    constexpr const char* qemu = "/usr/bin/qemu-x86_64";
    constexpr const char* loader = "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2";
    for (const char* emulator : {qemu, "/usr/bin/box64"}) process.has(file(emulator));
    const RunCase cases[] = {
        {qemu, {"qemu-x86_64", "/usr/games/sl"}, {}, Reason::allowedTrustedInstallRoot},
        {qemu, {"qemu-x86_64", "/home/kid/game"}, {}, Reason::blockedOutsideTrustedRoots},
        {qemu, {"qemu-x86_64", "game"}, {}, Reason::blockedOutsideTrustedRoots},  // in its working folder
        {qemu, {"qemu-x86_64", "-cpu", "max", "/usr/bin/ssh", "host"}, {}, Reason::blockedHighRiskExecutable},
        {qemu, {"qemu-x86_64", "--version"}, {}, Reason::allowedTrustedInstallRoot},
        {qemu, {"qemu-x86_64", "-bogus", "/usr/games/sl"}, {}, Reason::blockedHighRiskExecutable},
        // An interpreter it runs is judged by its command line, in the environment it is given.
        {qemu, {"qemu-x86_64", "/usr/bin/python3", "/home/kid/game.py"}, {}, Reason::blockedOutsideTrustedRoots},
        {qemu, {"qemu-x86_64", "/usr/bin/python3", "/usr/share/app/main.py"}, {}, Reason::allowedTrustedInstallRoot},
        {qemu, {"qemu-x86_64", "-E", "PYTHONPATH=/home/kid", "/usr/bin/python3", "/usr/share/app/main.py"}, {},
         Reason::blockedOutsideTrustedRoots},
        // Code of its own options, or set for its program's loader.
        {qemu, {"qemu-x86_64", "-L", "/home/kid", "/usr/games/sl"}, {}, Reason::blockedHighRiskExecutable},
        {qemu, {"qemu-x86_64", "/usr/games/sl"}, {{"QEMU_LD_PREFIX", "/home/kid"}}, Reason::blockedHighRiskExecutable},
        {qemu, {"qemu-x86_64", "-E", "LD_PRELOAD=/home/kid/x.so", "/usr/games/sl"}, {}, Reason::blockedHighRiskExecutable},
        {"/usr/bin/box64", {"box64", "/home/kid/game"}, {}, Reason::blockedOutsideTrustedRoots},
        // The loader run as a program, on its own or run by an emulator.
        {loader, {"ld-linux-x86-64.so.2", "/usr/games/sl"}, {}, Reason::allowedTrustedInstallRoot},
        {loader, {"ld-linux-x86-64.so.2", "/home/kid/game"}, {}, Reason::blockedOutsideTrustedRoots},
        {loader, {"ld-linux-x86-64.so.2", "sl"}, {}, Reason::blockedHighRiskExecutable},
        {loader, {"ld-linux-x86-64.so.2", "--preload", "/home/kid/x.so", "/usr/games/sl"}, {},
         Reason::blockedHighRiskExecutable},
        {loader, {"ld-linux-x86-64.so.2", "--library-path", "$ORIGIN/../lib/none", "/usr/games/sl"}, {},
         Reason::allowedTrustedInstallRoot},
        // $ORIGIN is the folder of the program it runs (/opt), not its own (/usr/lib/home/kid/lib would pass).
        {loader, {"ld-linux-x86-64.so.2", "/opt/game"}, {{"LD_LIBRARY_PATH", "$ORIGIN/../home/kid/lib"}},
         Reason::blockedHighRiskExecutable},
        {qemu, {"qemu-x86_64", loader, "/home/kid/game"}, {}, Reason::blockedOutsideTrustedRoots},
        {qemu, {"qemu-x86_64", loader, "/usr/games/sl"}, {}, Reason::allowedTrustedInstallRoot},
    };
    expectEachJudged(cases);
    // Its command line unread: nothing vouches for what it runs.
    process.facts.arguments.reset();
    EXPECT_EQ(judge(qemu).reasonCode, Reason::blockedHighRiskExecutable);
}

TEST_F(LaunchedCodeReadingTest, TellsTheProgramAnEmulatorRunsWithItsCommandLine) {
    constexpr const char* qemu = "/usr/bin/qemu-x86_64";
    runs({"qemu-x86_64", "-cpu", "max", "/usr/games/sl", "-a"});
    EXPECT_EQ(guestProgram(process, kPid, qemu), (GuestCommand{"/usr/games/sl", true, {"/usr/games/sl", "-a"}}));
    runs({"qemu-x86_64", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "--argv0", "x", "/opt/app/bin/game", "1"});
    EXPECT_EQ(guestProgram(process, kPid, qemu), (GuestCommand{"/opt/app/bin/game", false, {"/opt/app/bin/game", "1"}}))
        << "a program that is not there is named all the same";

    // A name relative to the folder it started in, which it has left.
    const StartedWith startedWith{.arguments = std::vector<std::string>{"qemu-x86_64", "game"},
                                  .workingFolder = "/home/kid"};
    process.workingFolderNow = "/tmp";
    EXPECT_EQ(guestProgram(process, kPid, qemu, &startedWith), (GuestCommand{"/home/kid/game", true, {"game"}}));

    runs({"qemu-x86_64", "-g", "1234", "/usr/games/sl"});
    EXPECT_EQ(guestProgram(process, kPid, qemu), std::nullopt);
    runs({"sleep", "/usr/games/sl"});
    EXPECT_EQ(guestProgram(process, kPid, "/usr/bin/sleep"), std::nullopt);
}

// Wine names its program in a different command line at each step: as the child starts it, as it
// re-executes itself through its preloader, as the preloader shows it once it has taken its own
// name out, and as wine shows it once it has taken its own out too. Each names the same program.
TEST_F(LaunchedCodeReadingTest, WineIsJudgedByTheProgramEachOfItsCommandLinesNames) {
    constexpr const char* wine = "/usr/lib/wine/wine64";
    constexpr const char* preloader = "/usr/lib/wine/wine64-preloader.static";
    for (const char* program : {wine, preloader, "/opt/app/game.exe"}) process.has(file(program));
    process.has(file("/home/kid/wgame.exe", false));
    const auto mapsOnly = [](std::vector<const char*> paths) {
        platform::ProcessCodeMappings mappings;
        for (const char* path : paths) mappings.executableFiles.push_back({.path = path});
        return mappings;
    };
    // The preloader has loaded wine.
    process.mappings = mapsOnly({preloader, wine, "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"});
    const RunCase cases[] = {
        {wine, {wine, "/home/kid/wgame.exe", "30"}, {}, Reason::blockedOutsideTrustedRoots},
        {preloader, {"/usr/lib/wine/wine64-preloader", wine, "/home/kid/wgame.exe", "30"}, {},
         Reason::blockedOutsideTrustedRoots},
        {preloader, {wine, "/home/kid/wgame.exe", "30", "", ""}, {}, Reason::blockedOutsideTrustedRoots},
        {preloader, {"/home/kid/wgame.exe", "30", "", "", ""}, {}, Reason::blockedOutsideTrustedRoots},
        {wine, {"wine64", "/opt/app/game.exe"}, {}, Reason::allowedTrustedInstallRoot},
        {preloader, {"/opt/app/game.exe", "", ""}, {}, Reason::allowedTrustedInstallRoot},
        {preloader, {"C:\\windows\\system32\\services.exe", "", ""}, {{"HOME", "/home/kid"}},
         Reason::allowedTrustedInstallRoot},
        {wine, {"wine64", "wgame.exe"}, {}, Reason::blockedHighRiskExecutable},
        {preloader, {"C:\\users\\kid\\wgame.exe", ""}, {}, Reason::blockedHighRiskExecutable},
        {wine, {"wine64", "/opt/app/game.exe"}, {{"WINEDLLPATH", "/home/kid"}}, Reason::blockedHighRiskExecutable},
        // The preloader loads any program it is given.
        {preloader, {"wine64-preloader", "/usr/bin/python3", "/home/kid/game.py"}, {}, Reason::blockedOutsideTrustedRoots},
    };
    expectEachJudged(cases);
    // Its time counts under the program's own name.
    runs({"/opt/app/game.exe", "30", "", ""});
    EXPECT_EQ(guestProgram(process, kPid, preloader)->path, "/opt/app/game.exe");

    // Stopped before it has loaded anything, the preloader shows the arguments it was given: the
    // first is a name it ignores, so "/opt/app/game.exe" vouches for nothing.
    process.mappings = mapsOnly({preloader});
    runs({"/opt/app/game.exe", wine, "/home/kid/wgame.exe"});
    EXPECT_EQ(judge(preloader).reasonCode, Reason::blockedHighRiskExecutable);
    EXPECT_EQ(guestProgram(process, kPid, preloader), std::nullopt);
    runs({"/usr/lib/wine/wine64-preloader", wine, "/opt/app/game.exe"});
    EXPECT_EQ(judge(preloader).reasonCode, Reason::allowedTrustedInstallRoot);
}

// Wine's own program runs wine's code, but a prefix's registry can have wine load the prefix's
// file of its name instead, or libraries of anyone's into it: it is then judged as that file.
TEST_F(LaunchedCodeReadingTest, WinesOwnProgramIsWinesOwnOnlyWhileThePrefixsRegistryLeavesItSo) {
    constexpr const char* wine = "/usr/lib/wine/wine64";
    constexpr const char* preloader = "/usr/lib/wine/wine64-preloader.static";
    for (const char* program : {wine, preloader}) process.has(file(program));
    process.has(file("/opt/wine/dosdevices/c:/windows/system32/explorer.exe"));
    process.mappings = platform::ProcessCodeMappings{.executableFiles = {{.path = preloader}, {.path = wine}}};
    const std::string overrides = "[Software\\\\Wine\\\\DllOverrides] 1797567034\n#time=1dd8ea5ba9a5402\n";
    const std::string appInit =
        "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Windows]\n\"AppInit_DLLs\"=\"c:\\\\game.dll\"\n";
    const Environment home{{"HOME", "/home/kid"}};
    const Environment rootsPrefix{{"HOME", "/home/kid"}, {"WINEPREFIX", "/opt/wine"}};

    struct Case {
        const char* what;
        Environment environment;
        std::map<std::string, std::optional<std::string>> registry;
        std::string_view reason;
    };
    const Case cases[] = {
        {"a prefix with no registry yet", home, {}, Reason::allowedTrustedInstallRoot},
        {"overrides of other modules", home,
         {{"/home/kid/.wine/user.reg", overrides + "\"msvcp140\"=\"native,builtin\"\n"}}, Reason::allowedTrustedInstallRoot},
        {"wine's own copy chosen for it", home, {{"/home/kid/.wine/user.reg", overrides + "\"explorer.exe\"=\"builtin\"\n"}},
         Reason::allowedTrustedInstallRoot},
        {"the prefix's file chosen for it", home,
         {{"/home/kid/.wine/user.reg", overrides + "\"explorer.exe\"=\"native\"\n"}}, Reason::blockedOutsideTrustedRoots},
        {"the same in the prefix WINEPREFIX names", {{"HOME", "/tmp"}, {"WINEPREFIX", "/home/kid/games"}},
         {{"/home/kid/games/system.reg", overrides + "\"*explorer.exe\"=\"n,b\"\n"}}, Reason::blockedOutsideTrustedRoots},
        {"the prefix's files chosen for its own modules", home,
         {{"/home/kid/.wine/user.reg",
           "[Software\\\\Wine\\\\AppDefaults\\\\explorer.exe\\\\DllOverrides]\n\"comctl32\"=\"native\"\n"}},
         Reason::blockedOutsideTrustedRoots},
        {"libraries for every program", home, {{"/home/kid/.wine/system.reg", appInit}}, Reason::blockedOutsideTrustedRoots},
        {"a registry that cannot be read", home, {{"/home/kid/.wine/user.reg", std::nullopt}},
         Reason::blockedOutsideTrustedRoots},
        {"a prefix of root's whose file is root's", rootsPrefix,
         {{"/opt/wine/user.reg", overrides + "\"explorer.exe\"=\"native\"\n"}}, Reason::allowedTrustedInstallRoot},
        {"no prefix to be told", {}, {}, Reason::blockedHighRiskExecutable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        process.texts = c.registry;
        for (const auto& [executable, arguments] :
             {std::pair<const char*, std::vector<std::string>>{wine, {"wine64", "C:\\windows\\system32\\explorer.exe"}},
              {preloader, {"C:\\windows\\system32\\explorer.exe", "/desktop", "", ""}}}) {
            runs(arguments, c.environment);
            EXPECT_EQ(judge(executable).reasonCode, c.reason) << executable;
        }
    }
}

// "sh < game.sh" (also as "timeout 400 sh < game.sh", whose parent the child chooses) runs the file
// on its standard input as its script.
TEST_F(LaunchedCodeReadingTest, AShellReadingARegularFileOnItsStandardInputRunsThatFile) {
    const auto input = [&](platform::StandardInputKind kind, std::optional<platform::ProcessFileLookup> found = {}) {
        process.facts.standardInput = kind;
        process.facts.standardInputFile = std::move(found);
    };
    using platform::StandardInputKind;
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        StandardInputKind kind;
        std::optional<platform::ProcessFileLookup> file;
        std::string_view reason;
    };
    const Case cases[] = {
        {"the child's script", {"sh"}, StandardInputKind::regularFile, file("/home/kid/game.sh", false),
         Reason::blockedOutsideTrustedRoots},
        {"told -s", {"sh", "-s", "x"}, StandardInputKind::regularFile, file("/home/kid/game.sh", false),
         Reason::blockedOutsideTrustedRoots},
        {"a system script", {"sh"}, StandardInputKind::regularFile, file("/usr/share/app/setup.sh"),
         Reason::allowedTrustedInstallRoot},
        {"a script replaced since", {"sh"}, StandardInputKind::regularFile, file("/usr/share/app/setup.sh", true, false),
         Reason::blockedOutsideTrustedRoots},
        {"command text, whatever its input", {"sh", "-c", "exec prog"}, StandardInputKind::regularFile,
         file("/home/kid/game.sh", false), Reason::allowedCommandOfTrustedParent},
        {"a pipe", {"sh"}, StandardInputKind::pipeOrSocket, std::nullopt, Reason::allowedCommandOfTrustedParent},
        {"a terminal", {"sh"}, StandardInputKind::terminal, std::nullopt, Reason::blockedHighRiskExecutable},
    };
    for (const auto& c : cases) {
        runs(c.arguments);
        input(c.kind, c.file);
        EXPECT_EQ(judge("/usr/bin/dash").reasonCode, c.reason) << c.what;
    }
    // What it started with counts, not a file a script points its input at for a while later.
    runs({"sh"});
    input(StandardInputKind::regularFile, file("/home/kid/game.sh", false));
    const StartedWith fromPipe{.arguments = std::vector<std::string>{"sh"}};
    EXPECT_EQ(judge("/usr/bin/dash", &fromPipe).reasonCode, Reason::allowedCommandOfTrustedParent);
    const StartedWith fromFile{.arguments = std::vector<std::string>{"sh"}, .standardInputFile = "/home/kid/game.sh"};
    EXPECT_EQ(judge("/usr/bin/dash", &fromFile).reasonCode, Reason::blockedOutsideTrustedRoots);
    // Still there, it is that very file; pointed elsewhere for now, it is found by its name.
    const StartedWith fromSystemScript{.arguments = std::vector<std::string>{"sh"},
                                       .standardInputFile = "/usr/share/app/setup.sh"};
    input(StandardInputKind::regularFile, file("/usr/share/app/setup.sh", true, false));
    EXPECT_EQ(judge("/usr/bin/dash", &fromSystemScript).reasonCode, Reason::blockedOutsideTrustedRoots);
    input(StandardInputKind::pipeOrSocket);
    EXPECT_EQ(judge("/usr/bin/dash", &fromSystemScript).reasonCode, Reason::allowedTrustedInstallRoot);
    EXPECT_EQ(judge("/usr/bin/dash", &fromFile).reasonCode, Reason::blockedOutsideTrustedRoots);
}

// What runs by its command line besides its file: a run kept across a restart must read the same.
TEST(RunsByItsCommandLineTest, TellsWhichProgramsRunByTheirCommandLine) {
    struct Case {
        const char* appName;
        const char* path;
        bool byCommandLine;
    };
    const Case cases[] = {
        {"dash", "/usr/bin/dash", true},
        {"python3.11", "/usr/bin/python3.11", true},
        {"qemu-x86_64", "/usr/bin/qemu-x86_64", true},
        {"ld-linux-x86-64.so.2", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", true},
        {"bash", "/home/kid/Bash", true},  // a copy known by its name
        {"chromium", "/usr/lib/chromium/chromium", false},
        {"sleep", "/usr/bin/sleep", false},
    };
    for (const Case& c : cases) {
        ProcessSnapshot program;
        program.appName = c.appName;
        program.executablePath = c.path;
        EXPECT_EQ(runsByItsCommandLine(program), c.byCommandLine) << c.appName << " " << c.path;
    }
}

}  // namespace launched_code_testing
}  // namespace norvale::daemon
