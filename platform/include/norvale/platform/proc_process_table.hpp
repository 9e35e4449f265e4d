#pragma once
// The machine's processes as the proc file system shows them. Every reader takes the root of that
// file system as a parameter, so tests can point it at a small tree of their own.
//
// One process is read through a descriptor of its own folder: when the process ends and its id is
// reused between two reads, the later reads fail instead of describing the newcomer.
//
// A process whose first thread has ended while others run on shows as a zombie in its own folder,
// with no program, memory, files or folders; the kernel shows those only in the folders of the
// threads that run on (task/<tid>/), so every reader of them reads there then. Such a process has
// gone only when none of its threads runs. Its first thread is looked for there only when it reads
// as ended, or its program link is missing: reading a process whose first thread runs costs no more.
//
// A process in a mount namespace of its own names files by its own view: a path of it may name
// another file here, or nothing. When a file it runs or names is not the one at that path here, its
// real place is looked for through its mount table and ours (mount_table.hpp), and reported instead
// when the file found there is the very one it uses. Sharing our namespace is checked first, so the
// tables are read only for a path that failed the check in another namespace, the process's table
// at most once per call, and ours once until our mounts change.
//
// A process's files may lie on a file system that a process serves (FUSE, served_file_systems.hpp),
// whose server may never answer: nothing here asks one. What the kernel knows of such a file
// without asking (which file it is, its kind) is told from its caches; what only its server could
// tell (its content, its owner and mode, a name looked up in it) reads as what cannot be read. So
// does a file on a mount that no table at hand names (one detached since).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/platform/exec_layout.hpp"
#include "norvale/platform/file_identity.hpp"

namespace norvale::platform {

class OwnMountTable;

// One process as read from <root>/<pid>.
struct ProcProcessRecord {
    std::int32_t processId = 0;
    std::string shortName;              // the kernel's short name (at most 15 bytes on Linux)
    std::uint32_t effectiveUid = 0;     // the second number of "Uid:" in status (the folder's owner)
    std::int32_t parentProcessId = 0;   // "PPid:" in status (field 4 of stat)
    std::uint64_t startTicks = 0;       // field 22 of stat: clock ticks after boot
    // The executable, as the link "exe" names it, without the kernel's " (deleted)" mark, or where
    // that file lies in our view when the process's mount namespace shows it elsewhere; none when
    // the link cannot be read (a kernel thread, another user's process without the rights).
    std::optional<std::string> executablePath;
    // True when the file at `executablePath`, seen from this process, is the very file the process
    // runs (same device and inode as the link's target). A process in a mount namespace of its own
    // can make the link show any path; one whose real place cannot be found stays unverified. Also
    // true for a file replaced or removed since the process started it (an upgrade) that only root
    // could write, of a process that sees our mounts and root: its path names where it lay.
    bool executablePathVerified = false;
    // The file the process runs (through the link, whatever its path says); none when unreadable.
    std::optional<FileIdentity> executableFile;
    // Where its exec laid out its program (fields 26, 28, 48 and 50 of stat); none when unreadable.
    std::optional<ExecLayout> execLayout{};

    bool operator==(const ProcProcessRecord&) const = default;
};

// A file or folder that a process names (in an argument or a variable), as that process finds it:
// an absolute name in its own root, a relative one in its working folder. Looked up through
// descriptors opened without reading, so a pipe or device there is never opened.
struct ProcessFileLookup {
    enum class Kind { regularFile, folder, missing, other };
    // Absolute, dot segments removed; for a file or folder that the process's mount namespace shows
    // elsewhere, where it lies in our view once found there.
    std::string path{};
    Kind kind = Kind::missing;
    // The file at `path`, seen from here, is the one the process finds (its own root and mounts may
    // differ from ours). Never for a missing one: nothing here is known to be what it would find.
    bool verified = false;
    // It belongs to root and neither its group nor others may write it.
    bool rootOwnedAndOnlyRootWritable = false;
    // An absolute name that is missing because the process's root holds no files: a folder removed
    // since, or one of /proc, whose entries are the kernel's (a sandbox changes its root to its
    // helper's folder there, gone once the helper ends). No file of code is or can be made there.
    bool inGoneRoot = false;

    bool operator==(const ProcessFileLookup&) const = default;
};

// What a process's standard input (descriptor 0) is.
enum class StandardInputKind {
    other,         // none open, a device other than a terminal, or what cannot be read
    terminal,      // a terminal device (tty, pts, console)
    regularFile,   // a regular file
    pipeOrSocket,  // a pipe or a socket
};

// What a process was started with besides its executable, for judging the code it runs.
struct ProcessLaunchFacts {
    // The command line, the program's own name first; none when it cannot be read or is longer
    // than the cap, or the process is in its exit. Read once any exec the process is in the middle
    // of has finished.
    std::optional<std::vector<std::string>> arguments{};
    // The environment entries whose names were asked for, by name; none when the environment
    // cannot be read or is longer than the cap (a child could hide a name past any end we stop at).
    std::optional<std::map<std::string, std::string>> environment{};
    StandardInputKind standardInput = StandardInputKind::other;
    // When the standard input is a regular file, that very file: `path` is the name its descriptor
    // gives (in our view, without the kernel's " (deleted)" mark), verified when the file at that
    // path here is the one the process has open.
    std::optional<ProcessFileLookup> standardInputFile{};
    std::int32_t parentProcessId = 0;

    bool operator==(const ProcessLaunchFacts&) const = default;
};

// One file a process has mapped executable.
struct MappedFile {
    std::string path{};    // as the process's mappings name it, without the kernel's " (deleted)" mark
    bool deleted = false;  // removed or replaced since it was mapped
    // The mapped file itself (not whatever its path leads to now), read at its path when the file
    // there is the one the mappings list names by device and inode, else through map_files: it
    // belongs to root and neither its group nor others may write it. For a path mapped several
    // times, of every deleted file mapped under it when one is.
    bool rootOwnedAndOnlyRootWritable = false;
    std::optional<FileIdentity> file{};  // the mapped file itself; none when it cannot be read
    // Where that very file lies in the daemon's view: `path` when the file there is it, else its
    // real place through the mount tables of a process in a mount namespace of its own (a sandbox
    // whose /usr is another folder of ours, one that left our root behind); none when it is
    // deleted or cannot be found.
    std::optional<std::string> place{};

    bool operator==(const MappedFile&) const = default;
};

// The files a process holds open that a Java virtual machine may read classes from.
struct HeldClassFiles {
    std::vector<MappedFile> files{};
    // It holds more descriptors than are looked at: what lies past them is not told.
    bool pastTheCap = false;

    bool operator==(const HeldClassFiles&) const = default;
};

// A regular file a process names, read whole as that process finds it.
struct ProcessFileText {
    bool found = false;  // false: nothing is there by that name (the text is then empty)
    std::string text{};

    bool operator==(const ProcessFileText&) const = default;
};

// The code a process has mapped.
struct ProcessCodeMappings {
    std::vector<MappedFile> executableFiles{};  // each once, in the order first mapped
    // Its executable (the file of its exe link, by device and inode) is among its file mappings. A
    // program that copied its code to anonymous memory, unmapped its file and pointed its exe link
    // at another file has not. Told only from a link and mappings read as of one moment: none when
    // they did not settle within a short while (an exec under way: the link already names the new
    // program while its file is not mapped yet), which says nothing either way.
    std::optional<bool> mapsItsProgram = true;
    // The file its exe link named as of the moment the mappings were read; none when unknown.
    std::optional<FileIdentity> programFile{};

    bool operator==(const ProcessCodeMappings&) const = default;
};

// A process as a start reads it: the record, its launch facts and its working folder.
struct ProcProcessReading {
    ProcProcessRecord record;
    std::optional<ProcessLaunchFacts> launchFacts{};  // none when the process is caught in its exit
    std::optional<std::string> workingFolder{};       // none when the link cannot be read

    bool operator==(const ProcProcessReading&) const = default;
};

class ProcProcessTable {
public:
    explicit ProcProcessTable(std::filesystem::path procRoot = "/proc");

    const std::filesystem::path& root() const { return root_; }

    // The ids of the numeric entries of the root, in the order the file system lists them (rising
    // on the real one). Empty when the root cannot be read.
    std::vector<std::int32_t> listProcessIds() const;

    // The process `pid`; none when it has gone (every thread of it is a zombie or dead: state Z or
    // X; or it is caught in its exit with its program no longer readable), or its stat or status
    // cannot be read or parsed. The id, short name and start are its first
    // thread's, kept by that thread's zombie; once the first thread has ended, owner, parent and
    // program are those of a thread that runs on. A live process whose program path the kernel
    // cannot give (longer than the link holds) is read with none.
    std::optional<ProcProcessRecord> read(std::int32_t pid) const;
    // The start of the process `pid` (field 22 of stat) while it runs; none when it has gone. Only
    // its stat is read while it runs (a start asks this several times, to tell whether the process
    // lives on and still has its id); one that is ending or has ended is gone when read() says so.
    std::optional<std::uint64_t> runningStartTicks(std::int32_t pid) const;

    // Where the latest exec of `pid` laid out its program (ExecLayout), read from its stat alone;
    // none when it has gone, is in its exit, or stat hides it.
    std::optional<ExecLayout> execLayout(std::int32_t pid) const;

    // Only the effective uid; none when the process is not there. On the kernel's /proc one look at
    // the process's folder mostly answers; otherwise status alone is read. A zombie still has one,
    // and that is the answer callers need: they ask whose a pid is (to pass over another account's
    // process, or to find a reused pid), never whether it runs, which read() answers. A first
    // thread's zombie keeps the owner that the threads running on have too: the C library changes
    // the credentials of every thread of a process at once.
    std::optional<std::uint32_t> effectiveUid(std::int32_t pid) const;

    // The executable link of `pid` with its verification, as in ProcProcessRecord; none when the
    // link cannot be read or the process has gone.
    struct Executable {
        std::string path;
        bool verified = false;
        std::optional<FileIdentity> file{};  // the file the process runs (from the link's stat)
        // The file was removed or replaced since the process started it: `verified` then says only
        // where it lay.
        bool replaced = false;
    };
    std::optional<Executable> executable(std::int32_t pid) const;

    // The launch facts of `pid` with the environment entries named in `environmentNames`; none
    // when the process has gone.
    std::optional<ProcessLaunchFacts> launchFacts(std::int32_t pid,
                                                  const std::set<std::string>& environmentNames) const;

    // `name` as the process `pid` finds it; none when the process has gone, the name is empty, or a
    // relative name meets a working folder that cannot be read.
    std::optional<ProcessFileLookup> lookUp(std::int32_t pid, std::string_view name) const;

    // The working folder of `pid` as its link names it; none when the process has gone or the link
    // cannot be read.
    std::optional<std::string> workingFolder(std::int32_t pid) const;

    // read(), launchFacts() and workingFolder() of `pid` at once, as they give them; none when
    // read() gives none. Every start of a watched child asks all three: read through one look at
    // the process's folder while its first thread runs, its parent taken from its stat.
    std::optional<ProcProcessReading> readWithLaunch(std::int32_t pid,
                                                     const std::set<std::string>& environmentNames) const;

    // The regular files `pid` holds open, by the names its descriptors' links give, each once; none
    // when the process has gone or its descriptors cannot be listed. At most a few thousand.
    std::optional<std::vector<std::string>> openFiles(std::int32_t pid) const;

    // The regular files `pid` holds open that a Java virtual machine may read classes from
    // (mayHoldJavaClasses(): a class file, or an archive that lists one, whatever its name), each
    // once, told as a mapped file is: `path` as its descriptor's link names it, the file itself
    // (not whatever its path leads to now) examined through the descriptor, and where it lies in
    // our view. One that cannot be examined (one that a process serves, which is never opened; a
    // file system that refuses root) comes with its path alone. None when the process has gone or its descriptors cannot be listed. At most a few
    // thousand descriptors are looked at; a process that holds more is told so.
    std::optional<HeldClassFiles> heldClassFiles(std::int32_t pid) const;

    // The regular file `name` as the process `pid` finds it (as lookUp() does), read whole; none
    // when the process has gone, something other than a regular file is there, it is larger than
    // `maxBytes` or it cannot be read. Opened without reading first, so a pipe or device there is
    // never opened.
    std::optional<ProcessFileText> readFileAsFound(std::int32_t pid, std::string_view name, std::size_t maxBytes) const;

    // The files the process `pid` has mapped executable (its program, loader and libraries, and
    // whatever it loaded since), each once, in the order first mapped, without the kernel's
    // " (deleted)" mark; none when the list cannot be read whole or the process has gone.
    std::optional<std::vector<std::string>> executableMappings(std::int32_t pid) const;

    // The files `pid` has mapped executable, as executableMappings() gives them, with what is known
    // of each, and whether it maps its own program; none when the list cannot be read whole or the
    // process has gone. The program link is read before and after the list, and both again (for a
    // few milliseconds at most) while they differ or the list maps no file yet.
    std::optional<ProcessCodeMappings> codeMappings(std::int32_t pid) const;

    // When the machine booted: "btime" of <root>/stat. On this machine's own proc file system the
    // clocks give the same instant below the second, and that finer value is returned; it is taken
    // once per program, so every reading gives the same instant. None when the file has no
    // readable btime.
    std::optional<std::chrono::sys_time<std::chrono::microseconds>> bootTime() const;

    // The id the kernel handed out last, to a process or a thread: the last field of
    // <root>/loadavg. While it stays the same no process has appeared. None when unreadable.
    std::optional<std::int32_t> newestProcessId() const;

    // The kernel's clock ticks per second, the unit of startTicks.
    static long clockTicksPerSecond();

private:
    std::filesystem::path root_;
    // Our mount table, kept until our mounts change; shared by copies of the table.
    std::shared_ptr<OwnMountTable> ourMounts_;
};

// The start instant of a process that started `startTicks` clock ticks after `bootTime`.
std::chrono::sys_time<std::chrono::microseconds> processStartTime(std::chrono::sys_time<std::chrono::microseconds> bootTime,
                                                                  std::uint64_t startTicks);

}  // namespace norvale::platform
