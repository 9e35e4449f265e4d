#pragma once
// What a file is to the kernel's exec, read from the file itself as the kernel reads it: an ELF
// program, which may name the loader (its ELF interpreter) that runs it; a "#!" script, which names
// the interpreter the kernel runs it with; or something else.

#include <string>

namespace norvale::platform {

enum class ExecFileKind {
    elf,     // an ELF program of this machine's byte order, with or without an interpreter
    script,  // a "#!" line the kernel accepts
    other,   // anything else, an ELF file or "#!" line the kernel would refuse among them
};

struct ExecFileFormat {
    ExecFileKind kind = ExecFileKind::other;
    // ELF: its PT_INTERP path (empty for a static program); script: the interpreter's path on the
    // "#!" line, without its argument. As written: possibly relative, never followed.
    std::string interpreter;

    bool operator==(const ExecFileFormat&) const = default;
};

// Reads the format of the regular file open at `fd` (for reading) from its content, with positioned
// reads that leave its offset alone. A file that cannot be read counts as other.
ExecFileFormat readExecFileFormat(int fd);

}  // namespace norvale::platform
