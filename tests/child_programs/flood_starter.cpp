// A program for the end-to-end tests that starts many programs at once, as a child who wants to
// wear the daemon down would: "flood_starter <mark> <program>..." forks for each program named,
// without a pause, and the fork runs it with the single argument "600" (a sleep sleeps that long).
// Once every program is started it makes the file <mark>, so that a test can tell when the last one
// began however long the machine took. The kernel collects them as they end; it stays on.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

int main(int argc, char** argv) {
    ::signal(SIGCHLD, SIG_IGN);
    for (int i = 2; i < argc; ++i) {
        if (::fork() == 0) {
            ::signal(SIGCHLD, SIG_DFL);
            ::execl(argv[i], argv[i], "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    if (argc > 1) {
        const int mark = ::open(argv[1], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (mark >= 0) ::close(mark);
    }
    while (true) ::pause();
}
