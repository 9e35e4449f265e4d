#pragma once
// Waiting for something the daemon does in its own time.

#include <chrono>
#include <functional>
#include <thread>

namespace norvale::e2e {

// Whether `condition` holds within `limit`, asked every 20 ms.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace norvale::e2e
