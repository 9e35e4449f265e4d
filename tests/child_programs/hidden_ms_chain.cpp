// A program for the end-to-end tests that hands itself on down a chain of copies each living about
// a millisecond: every copy waits a millisecond, forks and exits, leaving the new copy to do the
// same, so that one copy runs at a time, some 800 forks a second, and none of them runs another
// program. A look at the child's processes seldom meets one; the machine's count of forks does.
// "hidden-ms-chain <file>": the chain ends once the file is gone, so that a test can end it
// whatever became of it.

#include <unistd.h>

#include <chrono>
#include <thread>

int main(int argc, char** argv) {
    const char* lease = argc > 1 ? argv[1] : nullptr;
    while (lease == nullptr || ::access(lease, F_OK) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (::fork() != 0) ::_exit(0);  // a fork that failed ends the chain
    }
    return 0;
}
