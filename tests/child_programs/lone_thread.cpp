// A program for the end-to-end tests whose first thread leaves at once while a second one runs on:
// the process then lives in a thread that is not its first, and what /proc shows of its first
// thread (its program, its command line) reads as nothing. "lone-thread raw" leaves through the
// kernel's thread exit itself, without the C library's own leaving; otherwise through
// pthread_exit.

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace {

void* waitForSignals(void*) {
    while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    pthread_t other;
    if (::pthread_create(&other, nullptr, waitForSignals, nullptr) != 0) return 1;
    if (argc > 1 && std::strcmp(argv[1], "raw") == 0) ::syscall(SYS_exit, 0);
    ::pthread_exit(nullptr);
}
