// A program for the end-to-end tests that goes on forking once it is asked to close: from its
// first SIGTERM on it forks a copy every 50 ms, noting each fork as "forked-<pid>" in the folder
// named by its argument; each copy notes "ran-<pid>" there 200 ms after its fork and exits.
// Started with SIGTERM blocked, it unblocks it once its handler is in place.

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

volatile sig_atomic_t asked = 0;

void noteAsked(int) { asked = 1; }

void note(const std::string& folder, const char* what, pid_t pid) {
    const std::string file = folder + "/" + what + "-" + std::to_string(pid);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) ::close(fd);
}

void sleepMilliseconds(long milliseconds) {
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&wait, &wait) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    struct sigaction action {};
    action.sa_handler = noteAsked;
    ::sigaction(SIGTERM, &action, nullptr);
    sigset_t terminate;
    ::sigemptyset(&terminate);
    ::sigaddset(&terminate, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &terminate, nullptr);
    while (asked == 0) ::pause();
    while (true) {
        const pid_t copy = ::fork();
        if (copy == 0) {
            sleepMilliseconds(200);
            note(folder, "ran", ::getpid());
            ::_exit(0);
        }
        if (copy > 0) note(folder, "forked", copy);
        sleepMilliseconds(50);
    }
}
