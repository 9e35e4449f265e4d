// A program for the end-to-end tests that runs a child's own program from an overlay of its own:
// "store-app-overlay-runner <lower> <upper> <work> <merged> <program> <name> [argument...]" enters a
// user and a mount namespace of its own (its own uid and gid as root there, as `unshare -Urm`
// does), mounts an overlay of the folder <lower> with the upper and work folders on <merged>,
// copies <program> into the overlay as <name> (the copy lands in the upper folder) and runs it
// from there with the arguments, in its own process. Exits 2 when called wrongly; when a step
// fails, 10 and the number of the step: 0 the namespaces, 1 the id maps, 2 the mounts made
// private, 3 the overlay, 4 the copy, 5 the run.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

bool writeFile(const char* path, const std::string& text) {
    const int file = ::open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0) return false;
    const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(file) == 0 && written;
}

bool copyFile(const std::string& from, const std::string& to) {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    const int copy = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool copied = copy >= 0;
    char buffer[65536];
    for (ssize_t got; copied && (got = ::read(source, buffer, sizeof buffer)) != 0;) {
        copied = got > 0 && ::write(copy, buffer, static_cast<std::size_t>(got)) == got;
    }
    ::close(source);
    // Closed before it runs: a file still open for writing cannot be run.
    return copy >= 0 && ::close(copy) == 0 && copied;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return 2;
    const std::string lower = argv[1], upper = argv[2], work = argv[3], merged = argv[4];
    const std::string program = merged + "/" + argv[6];
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();

    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 10;
    if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return 11;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 12;
    const std::string layers = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", merged.c_str(), "overlay", 0, layers.c_str()) != 0) return 13;
    if (!copyFile(argv[5], program)) return 14;

    std::vector<char*> arguments = {const_cast<char*>(program.c_str())};
    for (int i = 7; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    return 15;
}
