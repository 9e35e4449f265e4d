// A program for the end-to-end tests that will not be ended politely: on SIGTERM it forks, lets the
// parent exit and goes on in the new process, which does the same on the next SIGTERM. Otherwise it
// waits for signals. Started with SIGTERM blocked, it unblocks it once its handler is in place.

#include <signal.h>
#include <unistd.h>

namespace {

void carryOn(int) {
    if (::fork() > 0) ::_exit(0);
}

}  // namespace

int main() {
    struct sigaction action {};
    action.sa_handler = carryOn;
    ::sigaction(SIGTERM, &action, nullptr);
    sigset_t terminate;
    ::sigemptyset(&terminate);
    ::sigaddset(&terminate, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &terminate, nullptr);
    while (true) ::pause();
}
