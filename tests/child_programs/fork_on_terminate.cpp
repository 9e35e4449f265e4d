// A program for the end-to-end tests that will not be ended politely: on SIGTERM it forks, lets the
// parent exit and goes on in the new process, which does the same on the next SIGTERM. Otherwise it
// waits for signals.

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
    while (true) ::pause();
}
