#pragma once
// What a process runs besides its executable, as the child execution guard judges it: the code the
// dynamic loader brings in through its variables (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH); for a shell
// or script interpreter, the files and folders of code its command line and environment name; for an
// emulator or the loader run as a program (emulator_command_line.hpp), the program it runs and the
// code its own options name (for wine's own programs, what the prefix's registry makes of them:
// wine_prefix.hpp); the files it has mapped executable; and for a Java virtual machine, the class
// files and archives it holds open. Each is looked up as the process finds it. Read only for a watched
// child's process: the environment at its start and at each sweep, the mappings then too and once more
// a moment after its start, each read capped in size. What its command line names is read only at its
// start: its verdict holds for the life of its program (judged_programs.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "judging/child_execution_guard_policy.hpp"
#include "judging/interpreter_command_line.hpp"
#include "watching/process_lifecycle_watcher.hpp"
#include "watching/process_lookup.hpp"
#include "watching/program_run.hpp"

namespace norvale::daemon {

struct LaunchedCode {
    // Files and folders the loader loads code from at the process's start, and those an emulator's
    // own options name.
    std::vector<CodePlace> loaded;
    // For a shell or script interpreter, or an emulator, what its command line and environment name
    // (its parent's judgement is the caller's to add); none for another program.
    std::optional<InterpreterContext> interpreter;
    std::int32_t parentProcessId = 0;  // 0 when unknown
};

// Reads the process `processId`, which runs `executablePath`; `interpreter` is the syntax of the
// interpreter it is, or null. A process whose program is an emulator (by the file name of
// `executablePath`) is read for the program it runs, and that program, when it is an interpreter,
// for what it runs in turn. An environment that cannot be read whole counts as loading code from
// nowhere the guard trusts; a command line that cannot be read makes an interpreter's or
// emulator's uncertain. A shell that reads its commands from its standard input runs the regular
// file there as its script. `startedWith`, when given, is what the process was started with: its
// command line stands for the one it shows now, its standard input's file for the one there now,
// its loader's variables for those of its environment now (then a program that is neither an
// interpreter nor an emulator is not read at all, and its parent is left unknown), and a relative
// name is looked up in the folder it started in when it has moved since.
LaunchedCode readLaunchedCode(const ProcessInspector& inspector, std::int64_t processId,
                              const std::string& executablePath, const InterpreterSyntax* interpreter,
                              const StartedWith* startedWith = nullptr);

// The place of code that stands for a program the kernel cannot name: no rule allows it.
CodePlace unreadableProgramPlace();
// The place of code that stands for a program whose own file is not among its mappings: it runs
// code from somewhere else, whatever its exe link says. No rule allows it, whatever the settings.
CodePlace unmappedProgramPlace();
// The place of code that stands for a program known only by an exe link its process may have pointed
// elsewhere (JudgedExecutable::execNoticeLost). No rule allows it, whatever the settings.
CodePlace unconfirmedProgramPlace();

// The program that a process whose own program is an emulator, or the loader run as a program,
// runs in its place.
struct GuestCommand {
    std::string path{};  // as the process finds it
    bool isVerified = false;  // the file at `path` is the one the process finds there
    std::vector<std::string> arguments{};  // its command line, from its own name on

    bool operator==(const GuestCommand&) const = default;
};

// The program the process `processId`, which runs `executablePath`, runs as an emulator; none for
// another program, or when its command line cannot be read with certainty or names no program.
// `startedWith` as for readLaunchedCode().
std::optional<GuestCommand> guestProgram(const ProcessInspector& inspector, std::int64_t processId,
                                         const std::string& executablePath, const StartedWith* startedWith = nullptr);

// Whether what a process of `program` runs depends on its command line besides its file: a shell
// or script interpreter (by its name), an emulator or the loader run as a program. The same file
// run again with another command line runs other code.
bool runsByItsCommandLine(const ProcessSnapshot& program);

// The program a process was judged to run: its path and the file it runs (by device and inode).
struct JudgedExecutable {
    std::optional<std::string> path{};
    std::optional<platform::FileIdentity> file{};
    // The file is the one the kernel opened for the exec that started it, not the exe link's.
    bool fileFromExec = false;
    // The exec that started it may have lost its notices: the file is the exe link's alone.
    bool execNoticeLost = false;
};

// The files the process has mapped executable besides its program, and, when it runs a Java virtual
// machine (it maps libjvm.so), the class files and archives it holds open (whatever their names; one
// that cannot be examined counts), as places of code; and unmappedProgramPlace() when it does not map
// its own program (unless the program is the very file the kernel ran, which its exe link still names:
// a packed program that moved its code to memory); unconfirmedProgramPlace() when its program is known
// by its exe link alone (its exec's notices were lost) and it runs in a user namespace other than
// ours, where it may hold the capability that points the link at another file (in ours a person's
// process holds none); none when the list cannot be read (the process has gone). Memory the kernel
// names as a file but that lies in no folder (memfd, System V shared memory, anonymous shared memory)
// is left out of the mappings, not of the files held open; a file of /dev/shm is a file. Each file is
// judged where that very file lies in our view (a sandbox names the files it maps by paths of its
// own); one deleted or replaced since it was mapped, or one that cannot be found, is judged as itself
// (its owner and mode) in the folder its path names.
std::optional<std::vector<CodePlace>> readMappedCode(const ProcessInspector& inspector, std::int64_t processId,
                                                     const JudgedExecutable& program);

// What can change in what a process runs once its program has started and been judged: the code its
// loader variables name, the files it maps and, for a Java virtual machine, the class files and
// archives it holds open, as places of code; none when the process has gone.
std::optional<std::vector<CodePlace>> readRunningCode(const ProcessInspector& inspector, std::int64_t processId,
                                                      const JudgedExecutable& program);

}  // namespace norvale::daemon
