// A process whose files lie on a file system that a process serves is read without asking that
// file system: what cannot be told without it reads as what cannot be read, whether its server
// answers or not, and a stopped server holds up no reading.
#include "norvale/platform/proc_process_table.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/testing/served_mount.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
// Named, not anonymous: its helpers must not meet another test file's names in a unity build.
namespace served_start_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script the shell runs: it waits for descriptor 4 to end in a shell of its own (a redirection
// of the shell's own would move its standard input away while it waits), tells that it has read
// itself, and waits for that shell.
constexpr const char* script = "read line <&4 &\necho >&5\nwait\n";

// A copy of the system's shell in `folder`, run there with the script of `folder` named on its
// command line, a file of `folder` on its standard input and another held open as descriptor 3, so
// that its program, its mapping of it, its working folder, its descriptors and its script all lie
// in `folder`. Started once it has read its script; killed and reaped when the owner goes.
class ShellIn {
public:
    explicit ShellIn(const fs::path& folder) {
        int ready[2] = {-1, -1};
        int hold[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
        const std::string program = (folder / "sh").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Everything above the descriptors it is given first, so that none lands on another.
            const auto high = [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 100); };
            const int input = high(::open((folder / "input").c_str(), O_RDONLY | O_CLOEXEC));
            const int held = high(::open((folder / "held.class").c_str(), O_RDONLY | O_CLOEXEC));
            const int waitOn = high(hold[0]);
            const int tell = high(ready[1]);
            if (::chdir(folder.c_str()) != 0 || input < 0 || held < 0 || ::dup2(input, 0) != 0 || ::dup2(held, 3) != 3 ||
                ::dup2(waitOn, 4) != 4 || ::dup2(tell, 5) != 5) {
                ::_exit(126);
            }
            ::execl(program.c_str(), "sh", "script.sh", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        pollfd told{ready[0], POLLIN, 0};
        char byte = 0;
        started_ = pid_ > 0 && ::poll(&told, 1, 10'000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }

    ~ShellIn() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (hold_ >= 0) ::close(hold_);
    }

    ShellIn(const ShellIn&) = delete;
    ShellIn& operator=(const ShellIn&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool started_ = false;
};

// Fills `folder` with the shell's files.
void placeShellFiles(const fs::path& folder) {
    fs::copy_file("/bin/sh", folder / "sh");
    fs::permissions(folder / "sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(folder / "script.sh") << script;
    std::ofstream(folder / "input") << "input\n";
    std::ofstream(folder / "held.class", std::ios::binary) << "\xCA\xFE\xBA\xBE";
}

// What a start reads of the shell.
struct StartRead {
    std::optional<ProcProcessReading> reading;
    std::optional<ProcessCodeMappings> code;
    std::optional<HeldClassFiles> held;
    std::optional<ProcessFileLookup> scriptFromItsFolder;
    std::optional<ProcessFileLookup> scriptByItsPath;
    std::optional<ProcessFileText> scriptText;
    std::optional<std::vector<std::string>> openFiles;

    bool operator==(const StartRead&) const = default;
};

StartRead readStart(const ProcProcessTable& table, pid_t pid, const fs::path& folder) {
    return {.reading = table.readWithLaunch(pid, {"LD_PRELOAD"}),
            .code = table.codeMappings(pid),
            .held = table.heldClassFiles(pid),
            .scriptFromItsFolder = table.lookUp(pid, "script.sh"),
            .scriptByItsPath = table.lookUp(pid, (folder / "script.sh").string()),
            .scriptText = table.readFileAsFound(pid, "script.sh", 4096),
            .openFiles = table.openFiles(pid)};
}

const MappedFile* entryFor(const std::vector<MappedFile>& files, const fs::path& path) {
    const auto found = std::ranges::find(files, path.string(), &MappedFile::path);
    return found == files.end() ? nullptr : &*found;
}

// One part of the start, and whether it reads as it does where the shell's files can be read.
struct Part {
    const char* what;
    bool readable;
    bool readableOnServedMount;
};

// Each part of the start of the shell in `folder`, as read: the parts that need the files read
// where they lie, and those told by the kernel alone (the program's identity, the names).
std::vector<Part> partsOf(const StartRead& read, const fs::path& folder, const FileIdentity& program) {
    const auto& record = read.reading->record;
    const auto& facts = read.reading->launchFacts;
    const MappedFile* mapped = read.code ? entryFor(read.code->executableFiles, folder / "sh") : nullptr;
    const MappedFile* held = read.held ? entryFor(read.held->files, folder / "held.class") : nullptr;
    const auto foundScript = [](const std::optional<ProcessFileLookup>& lookup) {
        return lookup && lookup->kind == ProcessFileLookup::Kind::regularFile && lookup->verified;
    };
    const auto listed = [&](const char* name) {
        return read.openFiles && std::ranges::count(*read.openFiles, (folder / name).string()) == 1;
    };
    return {
        {"its program's path is verified", record.executablePathVerified, false},
        {"its standard input is a regular file", facts && facts->standardInput == StandardInputKind::regularFile,
         false},
        {"its script is found from its working folder", foundScript(read.scriptFromItsFolder), false},
        {"its script is found by its path", foundScript(read.scriptByItsPath), false},
        {"its script is read", read.scriptText && read.scriptText->text == script, false},
        {"its mapped program is examined", mapped != nullptr && mapped->file == program && mapped->place,
         false},
        {"its held class file is examined", held != nullptr && held->file.has_value(), false},
        // Told by the kernel alone, wherever the files lie:
        {"its held class file is listed", held != nullptr, true},
        {"its program file is known", record.executableFile == program, true},
        {"its program path is the link's", record.executablePath == (folder / "sh").string(), true},
        {"its arguments are read", facts && facts->arguments == std::vector<std::string>{"sh", "script.sh"}, true},
        {"its working folder is read", read.reading->workingFolder == folder.string(), true},
        {"it maps its program", read.code && read.code->mapsItsProgram == true && read.code->programFile == program,
         true},
        {"its open files are listed", listed("input") && listed("held.class") && listed("script.sh"), true},
    };
}

FileIdentity identityOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return {info.st_dev, info.st_ino};
}

void readsAShellBesideAStoppedServer() {
    const testing::TemporaryFolder folder;
    const fs::path source = folder / "source";
    const fs::path mountPoint = folder / "mnt";
    fs::create_directories(source);
    fs::create_directories(mountPoint);
    placeShellFiles(source);
    auto served = testing::ServedMount::mount(source, mountPoint);
    ASSERT_TRUE(served) << served.error();
    const ProcProcessTable table;

    // The same shell in the files' own folder, and on the mount.
    const ShellIn ordinary(source);
    ASSERT_TRUE(ordinary.started());
    const StartRead onOrdinary = readStart(table, ordinary.pid(), source);
    ASSERT_TRUE(onOrdinary.reading);
    for (const Part& part : partsOf(onOrdinary, source, identityOf(source / "sh"))) {
        EXPECT_TRUE(part.readable) << "in an ordinary folder: " << part.what;
    }

    const ShellIn onMount(mountPoint);
    ASSERT_TRUE(onMount.started());
    const FileIdentity program = identityOf(mountPoint / "sh");
    const StartRead answering = readStart(table, onMount.pid(), mountPoint);
    ASSERT_TRUE(answering.reading);
    for (const Part& part : partsOf(answering, mountPoint, program)) {
        EXPECT_EQ(part.readable, part.readableOnServedMount) << "on the mount: " << part.what;
    }

    // Resumed before the shell is ended (declared after it), so that its end waits on nothing.
    struct Resumed {
        const testing::ServedMount& served;
        ~Resumed() { served.resume(); }
    } const resumed{**served};
    (*served)->stop();
    StartRead stopped;
    const bool finished = testing::finishesWithin(
        10s, [&] { stopped = readStart(table, onMount.pid(), mountPoint); }, [&] { (*served)->resume(); });
    ASSERT_TRUE(finished) << "reading the start waited on the stopped server";
    EXPECT_EQ(stopped, answering) << "a stopped server changes what is read";
}

TEST(ProcProcessTableServedTest, ReadsAStartWhoseFilesAProcessServesAsUnreadableWithoutWaitingOnIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (::access(testing::ServedMount::program, X_OK) != 0) GTEST_SKIP() << "bindfs is not installed";
    testing::expectInOwnMountNamespace(readsAShellBesideAStoppedServer);
}

}  // namespace served_start_cases
}  // namespace norvale::platform
