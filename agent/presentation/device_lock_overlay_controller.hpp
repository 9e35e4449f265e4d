#pragma once
// Raises and lowers the black lock overlay over the primary screen as the lock-overlay state asks,
// logging each change. The session lock is what holds the device; the overlay tells the child why.

#include <QRect>
#include <memory>
#include <string>

#include "core/em_transaction_log.hpp"
#include "presentation/device_lock_overlay_view.hpp"
#include "presentation/lock_overlay_state.hpp"
#include "presentation/screen_source.hpp"

namespace norvale::agent {

class DeviceLockOverlayController {
public:
    // Where the overlay is made while there is no screen.
    static constexpr QRect fallbackFrame{0, 0, 1280, 800};

    // Keeps a reference to `log`, which must outlive the controller. Main thread only.
    explicit DeviceLockOverlayController(EmTransactionLog& log,
                                         std::unique_ptr<ScreenSource> screens = std::make_unique<QtScreenSource>());
    ~DeviceLockOverlayController();

    // A visible state (re)presents the overlay with its message on the primary screen and logs
    // "lock_overlay_shown", every time; a hidden state lowers an overlay that is up and logs
    // "lock_overlay_hidden", and does nothing otherwise. Callers pass only changed states.
    void apply(const LockOverlayState& state);

    const std::string& message() const { return message_; }
    // The overlay window, once the first visible state has made it.
    DeviceLockOverlayView* panel() const { return panel_.get(); }

private:
    EmTransactionLog& log_;
    std::unique_ptr<ScreenSource> screens_;
    std::string message_{};
    std::unique_ptr<DeviceLockOverlayView> panel_;
};

}  // namespace norvale::agent
