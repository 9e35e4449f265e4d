#include "norvale/platform/process_identity.hpp"

#include "norvale/platform/proc_boot_time.hpp"

namespace norvale::platform {

ProcessIdentity identityOf(const ProcProcessRecord& record, std::uint64_t bootSeconds) {
    const auto ticks = static_cast<std::uint64_t>(ProcProcessTable::clockTicksPerSecond());
    const std::uint64_t sinceBoot = record.startTicks / ticks * 1'000'000 + record.startTicks % ticks * 1'000'000 / ticks;
    return ProcessIdentity{record.effectiveUid, bootSeconds * 1'000'000 + sinceBoot};
}

ProcProcessIdentities::ProcProcessIdentities(std::filesystem::path procRoot) : table_(std::move(procRoot)) {
    if (const auto boot = bootTimeSeconds(table_.root()); boot && *boot > 0) {
        bootSeconds_ = static_cast<std::uint64_t>(*boot);
    }
}

std::optional<std::string> ProcProcessIdentities::executablePath(pid_t pid) const {
    if (pid < 1) return std::nullopt;
    // The path counts only while it still names the very file the process runs (a removed or
    // replaced executable, or a bind mount over its path, fails the check).
    auto executable = table_.executable(pid);
    if (!executable || !executable->verified || executable->replaced) return std::nullopt;
    return std::move(executable->path);
}

std::optional<ProcessIdentity> ProcProcessIdentities::identity(pid_t pid) const {
    if (pid < 1 || !bootSeconds_) return std::nullopt;
    const auto record = table_.read(pid);  // none for a zombie
    if (!record) return std::nullopt;
    return identityOf(*record, *bootSeconds_);
}

}  // namespace norvale::platform
