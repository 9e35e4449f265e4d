// A program for the end-to-end tests that hands itself on down a chain of copies each living about
// a millisecond: every copy waits a millisecond, forks and exits, leaving the new copy to do the
// same, so that one copy runs at a time, some 800 forks a second, and none of them runs another
// program. A look at the child's processes seldom meets one; the chain's own tally does.
// "hidden-ms-chain <file> [<tally>]": the chain ends once the file is gone, so that a test can end
// it whatever became of it; each new copy adds a byte to the tally file, so that a test can tell
// whether the chain still forks, whatever else the machine does.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

int main(int argc, char** argv) {
    const char* lease = argc > 1 ? argv[1] : nullptr;
    const int tally = argc > 2 ? ::open(argv[2], O_WRONLY | O_APPEND) : -1;
    while (lease == nullptr || ::access(lease, F_OK) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (::fork() != 0) ::_exit(0);  // a fork that failed ends the chain
        if (tally >= 0) (void)!::write(tally, "f", 1);
    }
    return 0;
}
