#include "norvale/platform/signals.hpp"

#include <fcntl.h>
#include <sys/mman.h>

namespace norvale::platform {

namespace {
thread_local void* threadStack = nullptr;
}  // namespace

AlternateSignalStack::AlternateSignalStack() {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (::sigaltstack(&stack, &previous_) != 0) {
        ::munmap(memory, size);
        return;
    }
    memory_ = memory;
    outer_ = threadStack;
    threadStack = memory;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (memory_ == nullptr) return;
    stack_t restored = previous_;
    if ((restored.ss_flags & SS_DISABLE) != 0) restored = stack_t{nullptr, SS_DISABLE, 0};
    else restored.ss_flags = 0;
    ::sigaltstack(&restored, nullptr);
    threadStack = outer_;
    ::munmap(memory_, size);
}

bool AlternateSignalStack::inUseOnThisThread() {
    stack_t current{};
    if (threadStack == nullptr || ::sigaltstack(nullptr, &current) != 0) return false;
    return (current.ss_flags & SS_DISABLE) == 0 && current.ss_sp == threadStack;
}

void installFatalSignalHandler(std::span<const int> signals, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : signals) ::sigaction(signal, &action, nullptr);
}

void ignoreSignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

int createFileInFolder(int folderFd, const char* name, mode_t mode) noexcept {
    return ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace norvale::platform
