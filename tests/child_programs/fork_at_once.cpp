// A program for the end-to-end tests that does first what a background program does: it forks and
// lets its first process exit at once, and the copy, whose parent has gone, waits for signals.

#include <unistd.h>

int main() {
    if (::fork() > 0) ::_exit(0);
    while (true) ::pause();
}
