// A program for the end-to-end tests that starts programs as a child's session starts those of its
// start-up: "launcher <program>..." forks for each program named, in turn and 10 ms apart, and the
// fork runs it with the single argument "600" (a sleep sleeps that long; the test's own programs
// ignore it). It waits for none of them and stays on, as a desktop does.

#include <unistd.h>

#include <chrono>
#include <thread>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (i > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::fork() == 0) {
            ::execl(argv[i], argv[i], "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    while (true) ::pause();
}
