#pragma once
// The files the kernel opens to run programs, told as it opens them. An exec opens the file it was
// given, then a script's interpreter (and that one's, for a chain of "#!"), then an ELF file's
// loader, all before the new program runs. Each notice names the process and was read from the very
// file opened, so nothing the program does afterwards (remapping itself, pointing its exe link
// elsewhere) changes what it shows.

#include <poll.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norvale/platform/exec_file_format.hpp"
#include "norvale/platform/file_identity.hpp"

namespace norvale::platform {

// One file opened by an exec.
struct ExecOpen {
    std::int32_t processId = 0;  // the process (thread group) whose exec opened it
    FileIdentity identity;       // device and inode of the file opened
    // The kernel's name of the file as the process reached it: links resolved, without the
    // " (deleted)" mark of a file removed since. A process in another mount namespace reaches it
    // through its own mounts, so the name is in its view: it names this file for us only where the
    // file found at it has `identity`.
    std::string path;
    ExecFileKind kind = ExecFileKind::other;
    std::string interpreter;  // what the file names as its interpreter, as written; empty: nothing
    // The file `interpreter` led to in our view when the file was read; none when it is relative or
    // named nothing there. The kernel's notice of the interpreter names it by where its links lead.
    std::optional<FileIdentity> interpreterFile;

    bool operator==(const ExecOpen&) const = default;
};

struct ExecOpenBatch {
    std::vector<ExecOpen> opens;  // in the order the kernel opened them
    // Opens were lost: the kernel's queue overflowed, or a file could not be opened for reading it.
    bool lost = false;
    bool failed = false;  // reading failed; no more opens come

    bool operator==(const ExecOpenBatch&) const = default;
};

// A file system that could not be marked, so execs of its files are not told.
struct UnmarkedFileSystem {
    std::string mountPoint;  // empty when the mount table itself could not be read
    // "mark_failed", "hidden" (no mount of it is reachable), "served_by_process" (a process serves
    // its files, and is never asked), "mount_table_unreadable"
    std::string code;
    std::string message;

    bool operator==(const UnmarkedFileSystem&) const = default;
};

// A source of exec opens, so the watcher that uses it can be tested with a fake. Used by one thread
// at a time.
class ExecOpenSource {
public:
    virtual ~ExecOpenSource() = default;

    // What to wait on with poll(2): the notices (POLLIN) and our mount table (POLLPRI, which
    // shows as POLLPRI | POLLERR once mounts changed).
    virtual std::array<pollfd, 2> pollDescriptors() const = 0;
    // Which processes' opens are worth reading; the others' are dropped unread (an exec of another
    // account's program needs nothing of its files). Empty: every process's.
    using ProcessFilter = std::function<bool(std::int32_t processId)>;

    // Handles what a poll of pollDescriptors() showed (their revents): when our mounts changed,
    // marks the file systems mounted since; when notices wait, reads them all.
    virtual ExecOpenBatch handle(std::span<const pollfd> polled, const ProcessFilter& wanted = {}) = 0;
    // Reads every notice waiting now, without waiting.
    virtual ExecOpenBatch drain(const ProcessFilter& wanted = {}) = 0;
    // The file systems the latest marking could not mark.
    virtual std::vector<UnmarkedFileSystem> unmarked() const { return {}; }
};

}  // namespace norvale::platform
