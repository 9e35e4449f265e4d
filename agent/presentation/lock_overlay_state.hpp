#pragma once
// Whether the full-screen lock overlay is up, and the message it shows.

#include <functional>
#include <string>
#include <utility>

namespace norvale::agent {

struct LockOverlayState {
    bool isVisible = false;
    std::string message{};

    bool operator==(const LockOverlayState&) const = default;
};

// Passes on only the states that differ from the one before, starting from hidden with no message,
// so the overlay is raised and logged once however many polls repeat the same state.
class DistinctLockOverlayStates {
public:
    explicit DistinctLockOverlayStates(std::function<void(const LockOverlayState&)> apply)
        : apply_(std::move(apply)) {}

    void update(const LockOverlayState& state) {
        if (state == last_) return;
        last_ = state;
        apply_(state);
    }

private:
    std::function<void(const LockOverlayState&)> apply_;
    LockOverlayState last_{};
};

}  // namespace norvale::agent
