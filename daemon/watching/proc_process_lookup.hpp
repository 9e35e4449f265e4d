#pragma once
// Process lookups over the proc file system.
//
// Owner: the account the process belongs to (platform::ProcessAccounts): its effective uid, or the
// person whose subordinate ids or user namespace it runs under. Path: the executable link without
// the kernel's " (deleted)" mark (or, for a process whose mount namespace shows its program
// elsewhere, where that file lies in ours), code-sign clones resolved, dot segments removed;
// verified only when the file at that path is the one the process runs. File: the device and inode of the file it runs, whatever the path. Name:
// the path's file name, or the kernel's short name when there is no path. Start: clock ticks after
// boot plus the boot time, which is read once so that the start of one process reads the same every
// time (a process's identity across pid reuse rests on it). A zombie or dead process, or one caught
// in its exit without its program, is left out, and so counts as ended.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "watching/process_lookup.hpp"
#include "norvale/platform/proc_process_table.hpp"
#include "norvale/platform/process_accounts.hpp"
#include "norvale/platform/user_namespaces.hpp"

namespace norvale::daemon {

class ProcProcessInspector final : public ProcessInspector {
public:
    struct Options {
        std::filesystem::path procRoot = "/proc";
        std::string applicationsRoot = "/Applications";
        // Whose each process is; none: the machine's, over procRoot (made when first needed).
        std::shared_ptr<const platform::ProcessAccounts> accounts{};
    };

    ProcProcessInspector();
    explicit ProcProcessInspector(Options options);

    std::vector<ProcessSnapshot> collectProcesses() const override;
    std::optional<std::uint32_t> ownerUserId(std::int64_t processId) const override;
    std::uint32_t accountOf(std::int64_t processId, std::uint32_t effectiveUid) const override;
    std::optional<ProcessExecutablePath> executablePath(std::int64_t processId) const override;
    std::optional<contracts::Timestamp> creationUtc(std::int64_t processId) const override;
    std::optional<platform::ExecLayout> execLayout(std::int64_t processId) const override;
    // As ProcessSnapshot::startTicks; none when the process has gone.
    std::optional<std::uint64_t> startTicks(std::int64_t processId) const;
    std::vector<std::int64_t> listProcessIds() const override;
    std::optional<std::int64_t> newestProcessId() const override;
    std::optional<ProcessSnapshot> snapshot(std::int64_t processId) const override;
    bool isAlive(std::int64_t processId) const override;
    std::optional<std::int64_t> parentProcessId(std::int64_t processId) const override;
    std::optional<platform::ProcessLaunchFacts> launchFacts(std::int64_t processId,
                                                            const std::set<std::string>& environmentNames) const override;
    std::optional<platform::ProcessFileLookup> lookUp(std::int64_t processId, std::string_view name) const override;
    std::optional<std::string> workingFolder(std::int64_t processId) const override;
    std::optional<ProcessStartReading> readAtStart(std::int64_t processId,
                                                   const std::set<std::string>& environmentNames) const override;
    std::optional<std::vector<std::string>> openFiles(std::int64_t processId) const override;
    std::optional<platform::HeldClassFiles> heldClassFiles(std::int64_t processId) const override;
    std::optional<platform::ProcessFileText> readFileAsFound(std::int64_t processId, std::string_view name,
                                                             std::size_t maxBytes) const override;
    std::optional<std::vector<std::string>> executableMappings(std::int64_t processId) const override;
    std::optional<platform::ProcessCodeMappings> codeMappings(std::int64_t processId) const override;
    std::optional<bool> inOurUserNamespace(std::int64_t processId) const override;
    std::optional<bool> randomisesAddresses(std::int64_t processId) const override;

    // True when some process's executable file name equals `executableName` exactly (case counts).
    bool isRunning(std::string_view executableName) const;

private:
    std::optional<ProcessSnapshot> toSnapshot(const platform::ProcProcessRecord& record) const;
    std::optional<contracts::Timestamp> bootTime() const;
    const platform::ProcessAccounts& accounts() const;

    platform::ProcProcessTable table_;
    std::string applicationsRoot_;
    mutable std::once_flag bootTimeRead_;
    mutable std::optional<contracts::Timestamp> bootTime_;
    mutable std::once_flag accountsMade_;
    mutable std::shared_ptr<const platform::ProcessAccounts> accounts_;
    mutable std::once_flag namespacesMade_;
    mutable std::unique_ptr<const platform::ProcUserNamespaces> namespaces_;
};

}  // namespace norvale::daemon
