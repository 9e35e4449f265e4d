#include "web_filter/first_come_lock.hpp"

namespace norvale::daemon {

void FirstComeLock::lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
}

void FirstComeLock::unlock() {
    {
        std::lock_guard guard(mutex_);
        ++serving_;
    }
    // Every waiter checks whether its ticket is up; only the next one goes on.
    turn_.notify_all();
}

bool FirstComeLock::busy() const {
    std::lock_guard guard(mutex_);
    return nextTicket_ != serving_;
}

std::size_t FirstComeLock::waiting() const {
    std::lock_guard guard(mutex_);
    const std::uint64_t drawn = nextTicket_ - serving_;
    return drawn == 0 ? 0 : static_cast<std::size_t>(drawn - 1);
}

}  // namespace norvale::daemon
