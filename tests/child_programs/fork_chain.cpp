// A program for the end-to-end tests that hands itself on down a chain of copies: it forks at once
// and lets its first process exit, as a program going into the background does, and from then on
// each copy lives 200 ms, forks and exits, leaving the new copy to do the same. No process of it
// lives long.

#include <unistd.h>

#include <chrono>
#include <thread>

int main() {
    while (true) {
        if (::fork() != 0) ::_exit(0);  // a fork that failed ends the chain
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}
