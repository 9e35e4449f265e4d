// A program for the end-to-end tests that keeps a thread waiting on a file system that never
// answers, as a child who wants the endings of its programs to wait would: "stalled_stat <path>"
// looks at <path> with stat() from a thread of its own, at once, while its first thread waits for
// ever. Where <path> lies on a stopped FUSE server, that thread cannot be frozen.

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void* look(void* path) {
    struct stat info {};
    (void)::stat(static_cast<const char*>(path), &info);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    pthread_t thread{};
    if (argc > 1) (void)::pthread_create(&thread, nullptr, look, argv[1]);
    while (true) ::pause();
}
