#pragma once
// Which of the files a process opened for exec is the program an exec runs.
//
// One exec opens the file named to execve, then, for a "#!" script, its interpreter (and that one's,
// for a chain of scripts), then, for an ELF program that names one, its loader. A failed exec leaves
// the opens it made before it failed (a too long argument list fails after the open of the named
// file, a missing loader after the program's), so the files of the exec that succeeded are the last
// ones: a chain in which each names the next as its interpreter.

#include <span>
#include <vector>

#include "norvale/platform/exec_opens.hpp"

namespace norvale::platform {

struct ExecProgram {
    std::span<const ExecOpen> failedAttempts;  // opened before the chain, by execs that failed
    // The "#!" files the program runs, the one named to execve first. Without a program, every file
    // of the chain: its last one's interpreter was not seen.
    std::span<const ExecOpen> scripts;
    const ExecOpen* program = nullptr;        // the chain's first ELF file; none when it holds none
    std::span<const ExecOpen> interpreters;   // the files after the program: its loader
};

// Whether `file` names `next` as its interpreter: `next`'s path is the name as written (a process
// whose view differs from ours, where no link lies on the way) or as its links resolve in our view.
// No looser: the last name alone would take any file called like a loader for the loader.
bool namesAsInterpreter(const ExecOpen& file, const ExecOpen& next);

// The program of the exec whose opens end `opens` (the files a process opened for exec since its
// previous exec, in order). The chain is taken from the end: the last file, and the ELF program
// before it when that names it as its loader (a loader must be an ELF file); then each "#!" file
// before that names the first file of the chain. The spans and the pointer point into `opens`.
//
// A link the names do not show (a process that sees other mounts than ours, a link changed since the
// exec) ends the chain there, and the files before it count as failed attempts; so does a file on a
// file system that is not marked, which is not seen at all. A loader or interpreter that comes out as
// the program may thus be running code of a file not among these, and must be judged by what it runs.
ExecProgram execProgram(std::span<const ExecOpen> opens);

// The execs whose opens `opens` holds (one process's, in order, over several execs): each chain of
// files in which each names the next as its interpreter, in order.
std::vector<std::span<const ExecOpen>> execChains(std::span<const ExecOpen> opens);

// Whether `chain` (one of execChains()) may be the files of an exec that ran a program: it holds an
// ELF program. A chain without one (a file the kernel does not run, a script whose interpreter was
// not opened) is an exec that failed after opening it. A dynamic program without its loader still
// counts: the kernel folds a notice into one of the same process and file still unread (the
// loader opened by an exec a moment before), so the loader's notice may be missing; an exec that
// failed after opening the program (a too long command line) looks the same.
bool isCompleteExec(std::span<const ExecOpen> chain);

}  // namespace norvale::platform
