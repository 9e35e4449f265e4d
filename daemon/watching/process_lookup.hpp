#pragma once
// What the daemon learns about running processes: who owns them, where their executables lie and
// when they started. The monitoring code uses it through this interface; tests give a fake.
// Every read that fails leaves the process out or the answer empty; nothing reports an error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "watching/process_snapshot.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/proc_process_table.hpp"

namespace norvale::daemon {

// A process as its start is read: its snapshot, what it was started with and its working folder.
struct ProcessStartReading {
    ProcessSnapshot snapshot;
    std::optional<platform::ProcessLaunchFacts> launchFacts{};  // none when unknown
    std::optional<std::string> workingFolder{};                 // none when unknown
};

class ProcessInspector {
public:
    virtual ~ProcessInspector() = default;

    // One snapshot per readable process, in the order the system lists process ids.
    virtual std::vector<ProcessSnapshot> collectProcesses() const = 0;

    // The snapshots whose appName is in `monitoredApps`, each entry lower-cased first (nothing else
    // is done to them). An empty set gives nothing.
    virtual std::vector<ProcessSnapshot> collectMatchingProcesses(const std::set<std::string>& monitoredApps) const;

    virtual std::optional<std::uint32_t> ownerUserId(std::int64_t processId) const = 0;
    // The account of the process running under `effectiveUid` (known already, as an owner change
    // tells it), as ownerUserId() works it out; by default ownerUserId(), or `effectiveUid` when
    // the process has gone.
    virtual std::uint32_t accountOf(std::int64_t processId, std::uint32_t effectiveUid) const {
        return ownerUserId(processId).value_or(effectiveUid);
    }
    // The executable after code-sign clone resolution, not standardised.
    virtual std::optional<ProcessExecutablePath> executablePath(std::int64_t processId) const = 0;
    virtual std::optional<contracts::Timestamp> creationUtc(std::int64_t processId) const = 0;
    // How the process's latest exec laid out its memory, as ProcessSnapshot::execLayout; none when
    // it has gone or cannot be read (the default).
    virtual std::optional<platform::ExecLayout> execLayout(std::int64_t) const { return std::nullopt; }

    // The ids of the listed processes without reading them; by default those of collectProcesses().
    virtual std::vector<std::int64_t> listProcessIds() const;
    // The id the system handed out last, to any process or thread: while it stays the same, no
    // process has appeared. None when unknown (the default).
    virtual std::optional<std::int64_t> newestProcessId() const { return std::nullopt; }
    // One process read as collectProcesses() reads it; by default found in collectProcesses().
    virtual std::optional<ProcessSnapshot> snapshot(std::int64_t processId) const;
    // Whether the process still runs: some thread of it lives, also when its first thread has
    // ended. By default whether snapshot() finds it.
    virtual bool isAlive(std::int64_t processId) const { return snapshot(processId).has_value(); }
    // The process that is its parent now (a process whose parent ended has been handed to another);
    // none when unknown (the default).
    virtual std::optional<std::int64_t> parentProcessId(std::int64_t) const { return std::nullopt; }
    // What the process was started with besides its executable (its command line, the environment
    // entries named in `environmentNames`, its standard input and parent); none when unknown.
    virtual std::optional<platform::ProcessLaunchFacts> launchFacts(std::int64_t processId,
                                                                    const std::set<std::string>& environmentNames) const;
    // A file or folder the process names, as it finds it; none when unknown.
    virtual std::optional<platform::ProcessFileLookup> lookUp(std::int64_t processId, std::string_view name) const;
    // The process's working folder as its link names it; none when unknown (the default).
    virtual std::optional<std::string> workingFolder(std::int64_t) const { return std::nullopt; }
    // snapshot(), launchFacts() with `environmentNames` and workingFolder() of the process at once;
    // none when snapshot() finds none. By default each asked on its own.
    virtual std::optional<ProcessStartReading> readAtStart(std::int64_t processId,
                                                           const std::set<std::string>& environmentNames) const;
    // The regular files the process holds open, by name; none when unknown (the default).
    virtual std::optional<std::vector<std::string>> openFiles(std::int64_t) const { return std::nullopt; }
    // The files the process holds open that a Java virtual machine may read classes from, each
    // told as a mapped file is (platform::ProcProcessTable::heldClassFiles()); none when unknown
    // (the default).
    virtual std::optional<platform::HeldClassFiles> heldClassFiles(std::int64_t) const {
        return std::nullopt;
    }
    // A regular file the process names, read whole as it finds it, when at most `maxBytes`; none
    // when unknown (the default).
    virtual std::optional<platform::ProcessFileText> readFileAsFound(std::int64_t, std::string_view,
                                                                     std::size_t) const {
        return std::nullopt;
    }
    // The files the process has mapped executable, each once; none when unknown.
    virtual std::optional<std::vector<std::string>> executableMappings(std::int64_t processId) const;
    // The code the process has mapped (platform::ProcessCodeMappings); none when unknown. By default
    // the files of executableMappings(), none of them deleted, and its program counted as mapped.
    virtual std::optional<platform::ProcessCodeMappings> codeMappings(std::int64_t processId) const;
    // Whether the process runs in the user namespace this reader runs in; none when unknown. By
    // default yes.
    virtual std::optional<bool> inOurUserNamespace(std::int64_t) const { return true; }
    // Whether the kernel placed the program of the process at random addresses, so that its
    // ProcessSnapshot::execLayout tells its exec from any other (platform/exec_layout.hpp); none when
    // unknown (the default).
    virtual std::optional<bool> randomisesAddresses(std::int64_t) const { return std::nullopt; }
};

}  // namespace norvale::daemon
