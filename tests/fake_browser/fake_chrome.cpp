// A stand-in browser for the end-to-end tests, built under the name "chrome": started plainly it
// starts one copy of itself with a "--type=renderer" word, as a real browser starts its helpers,
// then both wait for a signal. The helper dies with its parent, so ending the main process ends
// everything the stand-in started.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string_view>

int main(int argc, char** argv) {
    const bool helper = argc > 1 && std::string_view(argv[1]).starts_with("--type=");
    if (helper) {
        const pid_t parent = ::getppid();
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return 1;
        // The parent may have gone before the line above took effect.
        if (::getppid() != parent) return 0;
    } else {
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child == 0) {
            char renderer[] = "--type=renderer";
            char* arguments[] = {argv[0], renderer, nullptr};
            char* environment[] = {nullptr};
            ::execve("/proc/self/exe", arguments, environment);
            ::_exit(127);
        }
    }
    while (true) ::pause();
}
