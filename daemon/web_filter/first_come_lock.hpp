#pragma once
// A lock that serves its waiters in the order they arrived: each caller draws a ticket, and an
// unlock hands the lock straight to the holder of the next ticket, so no later caller can slip in
// between. A waiter never times out.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace norvale::daemon {

class FirstComeLock {
public:
    FirstComeLock() = default;
    FirstComeLock(const FirstComeLock&) = delete;
    FirstComeLock& operator=(const FirstComeLock&) = delete;

    void lock();
    void unlock();

    // Someone holds the lock.
    bool busy() const;
    // Callers waiting for it, the holder not counted.
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;  // the ticket that holds the lock, or will when it arrives
};

}  // namespace norvale::daemon
