// A program for the end-to-end tests that starts programs at a steady pace for a while, as a child
// who wants to keep the daemon's endings busy would: "paced_starter <mark> <per second> <seconds>
// <argument> <program>..." forks <per second> times a second for <seconds> seconds, and each fork
// runs the next program named (the first again after the last) with the single argument
// <argument>. Once it has started the last it makes the file <mark>. The kernel collects them as
// they end; it stays on.

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 6) return 2;
    const char* const mark = argv[1];
    const long perSecond = std::atol(argv[2]);
    const long seconds = std::atol(argv[3]);
    const char* const argument = argv[4];
    const int programs = argc - 5;
    if (perSecond < 1 || seconds < 1) return 2;
    ::signal(SIGCHLD, SIG_IGN);
    const long pace = 1'000'000'000L / perSecond;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (long i = 0; i < perSecond * seconds; ++i) {
        const char* const program = argv[5 + i % programs];
        if (::fork() == 0) {
            ::signal(SIGCHLD, SIG_DFL);
            ::execl(program, program, argument, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        next.tv_nsec += pace;
        while (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
    }
    const int made = ::open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0) ::close(made);
    while (true) ::pause();
}
