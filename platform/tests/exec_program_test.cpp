#include "norvale/platform/exec_program.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace exec_program_cases {

const std::string kLoaderName = "/lib64/ld-linux-x86-64.so.2";
const std::string kLoaderPath = "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2";

// Each path stands for a file of its own here; `interpreterPath` is where the interpreter's links lead.
FileIdentity fileAt(const std::string& path) {
    return {.device = 8, .inode = static_cast<std::uint64_t>(std::hash<std::string>{}(path))};
}

ExecOpen openOf(std::string path, ExecFileKind kind, std::string interpreter = "", std::string interpreterPath = "") {
    ExecOpen open;
    open.processId = 40;
    open.identity = fileAt(path);
    open.path = std::move(path);
    open.kind = kind;
    open.interpreter = std::move(interpreter);
    if (!interpreterPath.empty()) open.interpreterFile = fileAt(interpreterPath);
    return open;
}
ExecOpen elfFile(std::string path, std::string interpreter = "", std::string interpreterPath = "") {
    return openOf(std::move(path), ExecFileKind::elf, std::move(interpreter), std::move(interpreterPath));
}
ExecOpen dynamicFile(std::string path) { return elfFile(std::move(path), kLoaderName, kLoaderPath); }
ExecOpen scriptFile(std::string path, std::string interpreter, std::string interpreterPath = "") {
    return openOf(std::move(path), ExecFileKind::script, std::move(interpreter), std::move(interpreterPath));
}
ExecOpen otherFile(std::string path) { return openOf(std::move(path), ExecFileKind::other); }
const ExecOpen kLoader = elfFile(kLoaderPath);

// Where a part of the result lies in the opens: its first index and its length.
std::pair<std::size_t, std::size_t> placeOf(std::span<const ExecOpen> part, const std::vector<ExecOpen>& opens) {
    if (part.empty()) return {0, 0};
    return {static_cast<std::size_t>(part.data() - opens.data()), part.size()};
}

TEST(ExecProgramTest, TakesTheChainAtTheEndAndItsFirstElfFileAsTheProgram) {
    const struct {
        const char* name;
        std::vector<ExecOpen> opens;
        std::size_t failed;                  // how many opens come before the chain
        std::optional<std::size_t> program;  // its index; the scripts lie between the two
        std::size_t interpreters;            // how many follow the program
    } cases[] = {
        {"dynamic program and its loader", {dynamicFile("/usr/bin/true"), kLoader}, 0, 0, 1},
        {"loader named without links, as a container sees it",
         {elfFile("/app/bin/game", "/usr/lib/ld.so"), elfFile("/usr/lib/ld.so")}, 0, 0, 1},
        {"static program", {elfFile("/home/kid/game")}, 0, 0, 0},
        {"static-pie program", {elfFile("/usr/sbin/ldconfig")}, 0, 0, 0},
        {"dynamic program whose loader was not seen", {dynamicFile("/usr/bin/true")}, 0, 0, 0},
        {"script, its interpreter and the loader",
         {scriptFile("/home/kid/run.sh", "/bin/sh", "/usr/bin/dash"), dynamicFile("/usr/bin/dash"), kLoader}, 0, 1, 1},
        {"two #! files",
         {scriptFile("/home/kid/outer", "/home/kid/inner", "/home/kid/inner"),
          scriptFile("/home/kid/inner", "/usr/bin/python3", "/usr/bin/python3.11"), dynamicFile("/usr/bin/python3.11"),
          kLoader},
         0, 2, 1},
        {"script run by the loader itself", {scriptFile("/home/kid/run", kLoaderName, kLoaderPath), kLoader}, 0, 1, 0},
        {"failed attempt of a trusted program, then the child's static one",
         {dynamicFile("/usr/bin/true"), elfFile("/home/kid/game")}, 1, 1, 0},
        {"failed attempt, then a file named like the loader",
         {dynamicFile("/usr/bin/true"), elfFile("/home/kid/ld-linux-x86-64.so.2")}, 1, 1, 0},
        {"failed attempt that opened its loader, then a static program",
         {dynamicFile("/usr/bin/true"), kLoader, elfFile("/home/kid/game")}, 2, 2, 0},
        {"failed script whose interpreter is missing, then a dynamic program",
         {scriptFile("/home/kid/run.sh", "/missing/sh"), dynamicFile("/usr/bin/env"), kLoader}, 1, 1, 1},
        {"loader named by an ELF file that is not its program",
         {elfFile("/home/kid/a", "/home/kid/b", "/home/kid/b"), dynamicFile("/home/kid/b"), kLoader}, 1, 1, 1},
        {"script whose interpreter was not seen", {scriptFile("/home/kid/run.sh", "/private/sh")}, 0, std::nullopt, 0},
        {"file run by a handler that was not seen", {otherFile("/home/kid/app.jar")}, 0, std::nullopt, 0},
        {"empty list", {}, 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExecProgram found = execProgram(c.opens);
        EXPECT_EQ(placeOf(found.failedAttempts, c.opens), std::make_pair(std::size_t{0}, c.failed));
        if (!c.program) {
            EXPECT_EQ(found.program, nullptr);
            EXPECT_EQ(placeOf(found.scripts, c.opens),
                      (c.opens.size() > c.failed ? std::make_pair(c.failed, c.opens.size() - c.failed)
                                                 : std::make_pair(std::size_t{0}, std::size_t{0})));
            EXPECT_TRUE(found.interpreters.empty());
            continue;
        }
        ASSERT_NE(found.program, nullptr);
        EXPECT_EQ(found.program, &c.opens[*c.program]) << found.program->path;
        const std::size_t scripts = *c.program - c.failed;
        EXPECT_EQ(placeOf(found.scripts, c.opens), std::make_pair(scripts == 0 ? 0 : c.failed, scripts));
        EXPECT_EQ(placeOf(found.interpreters, c.opens),
                  std::make_pair(c.interpreters == 0 ? 0 : *c.program + 1, c.interpreters));
    }
}

TEST(ExecProgramTest, AnInterpreterIsNamedByItsPathAsWrittenOrByTheFileItLeadsToAndNothingLooser) {
    ExecOpen sameFileElsewhere = otherFile("/home/kid/ld.so");
    sameFileElsewhere.identity = fileAt(kLoaderPath);
    const struct {
        const char* name;
        ExecOpen file;
        ExecOpen next;
        bool names;
    } cases[] = {
        {"as written", elfFile("/a", "/usr/lib/ld.so"), otherFile("/usr/lib/ld.so"), true},
        {"as resolved", elfFile("/a", kLoaderName, kLoaderPath), otherFile(kLoaderPath), true},
        {"same last name elsewhere", elfFile("/a", kLoaderName, kLoaderPath), otherFile("/home/kid/ld-linux-x86-64.so.2"), false},
        {"a longer path", scriptFile("/a", "/bin/sh", "/usr/bin/dash"), otherFile("/usr/bin/dash2"), false},
        {"the same file by another name", elfFile("/a", kLoaderName, kLoaderPath), sameFileElsewhere, true},
        {"names nothing", elfFile("/a"), otherFile(""), false},
        {"relative name, not resolved", scriptFile("/a", "python"), otherFile("/usr/bin/python"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namesAsInterpreter(c.file, c.next), c.names);
    }
}

// A process that runs several programs before its opens are read holds the files of each exec in
// turn: each chain is one exec, and only a chain that holds a program may have run it.
TEST(ExecProgramTest, TheOpensOfSeveralExecsSplitIntoOneChainEachOfWhichTheCompleteOnesRan) {
    const std::vector<ExecOpen> opens = {
        dynamicFile("/usr/bin/env"), kLoader,                                       // env
        otherFile("/home/kid/notes.txt"),                                           // no program
        dynamicFile("/usr/bin/true"),                                               // its loader's notice folded
        scriptFile("/home/kid/run.sh", "/bin/sh", "/usr/bin/dash"), dynamicFile("/usr/bin/dash"), kLoader,
        scriptFile("/home/kid/broken.sh", "/no/such/shell"),                        // its shell is missing
        elfFile("/home/kid/game"),                                                  // a static program
    };
    const auto chains = execChains(opens);
    std::vector<std::pair<std::size_t, std::size_t>> places;
    std::vector<bool> complete;
    for (const auto chain : chains) {
        places.push_back(placeOf(chain, opens));
        complete.push_back(isCompleteExec(chain));
    }
    EXPECT_EQ(places, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 1}, {3, 1}, {4, 3}, {7, 1}, {8, 1}}));
    EXPECT_EQ(complete, (std::vector<bool>{true, false, true, true, false, true}));
    EXPECT_TRUE(execChains({}).empty());
}

}  // namespace exec_program_cases
}  // namespace norvale::platform
