#pragma once
// Signal handling for a process that reports its own crashes: handlers for fatal signals run on an
// alternate stack, which each thread needs for itself so that a stack overflow in any thread can
// still be handled.

#include <sys/types.h>
#include <signal.h>

#include <cstddef>
#include <span>

namespace norvale::platform {

// Gives the calling thread an alternate signal stack of its own for as long as it lives; when it
// goes, the thread's previous alternate stack (or none) is back and the memory freed. Make one at the
// top of every thread that may crash.
class AlternateSignalStack {
public:
    static constexpr std::size_t size = 64 * 1024;

    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    // Whether this object set the thread's stack.
    bool active() const { return memory_ != nullptr; }

    // Whether the calling thread's alternate stack is one made here.
    static bool inUseOnThisThread();

private:
    void* memory_ = nullptr;
    stack_t previous_{};
    void* outer_ = nullptr;  // the thread's stack of an enclosing object, if any
};

// Runs `handler` for each of `signals` on the thread's alternate stack, once: the default action is
// back while it runs.
void installFatalSignalHandler(std::span<const int> signals, void (*handler)(int, siginfo_t*, void*));

// Ignores `signal` for the whole process.
void ignoreSignal(int signal);

// Creates the new file `name` in the open folder `folderFd` for writing, never following a link and
// never opening an existing file; -1 on failure. Async-signal-safe.
int createFileInFolder(int folderFd, const char* name, mode_t mode) noexcept;

}  // namespace norvale::platform
