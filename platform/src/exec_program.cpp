#include "norvale/platform/exec_program.hpp"

namespace norvale::platform {

bool namesAsInterpreter(const ExecOpen& file, const ExecOpen& next) {
    if (file.interpreter.empty()) return false;
    return next.path == file.interpreter || (file.interpreterFile && next.identity == *file.interpreterFile);
}

ExecProgram execProgram(std::span<const ExecOpen> opens) {
    const std::size_t count = opens.size();
    if (count == 0) return {};
    const auto isElf = [&](std::size_t at) { return opens[at].kind == ExecFileKind::elf; };

    // The program: the ELF file before a loader it names, else the last file when it is ELF (a
    // static program, or one whose loader was not seen). Otherwise the chain ends in a script or
    // other file whose interpreter was not seen.
    std::size_t program = count;
    if (count >= 2 && isElf(count - 2) && isElf(count - 1) && namesAsInterpreter(opens[count - 2], opens[count - 1])) {
        program = count - 2;
    } else if (isElf(count - 1)) {
        program = count - 1;
    }
    std::size_t begin = program < count ? program : count - 1;
    while (begin > 0 && opens[begin - 1].kind == ExecFileKind::script &&
           namesAsInterpreter(opens[begin - 1], opens[begin])) {
        --begin;
    }

    ExecProgram result;
    result.failedAttempts = opens.first(begin);
    if (program < count) {
        result.scripts = opens.subspan(begin, program - begin);
        result.program = &opens[program];
        result.interpreters = opens.subspan(program + 1);
    } else {
        result.scripts = opens.subspan(begin);
    }
    return result;
}

std::vector<std::span<const ExecOpen>> execChains(std::span<const ExecOpen> opens) {
    std::vector<std::span<const ExecOpen>> chains;
    std::size_t begin = 0;
    for (std::size_t at = 1; at <= opens.size(); ++at) {
        if (at < opens.size() && namesAsInterpreter(opens[at - 1], opens[at])) continue;
        chains.push_back(opens.subspan(begin, at - begin));
        begin = at;
    }
    return chains;
}

bool isCompleteExec(std::span<const ExecOpen> chain) {
    const ExecProgram exec = execProgram(chain);
    return exec.program != nullptr && exec.failedAttempts.empty();
}

}  // namespace norvale::platform
