#include "presentation/device_lock_overlay_controller.hpp"

#include <utility>

namespace norvale::agent {

DeviceLockOverlayController::DeviceLockOverlayController(EmTransactionLog& log, std::unique_ptr<ScreenSource> screens)
    : log_(log), screens_(std::move(screens)) {}

DeviceLockOverlayController::~DeviceLockOverlayController() = default;

void DeviceLockOverlayController::apply(const LockOverlayState& state) {
    if (!state.isVisible) {
        if (!panel_ || !panel_->isVisible()) return;
        panel_->hide();
        log_.write("lock_overlay_hidden", EmTransactionLog::Kind::ui, {{"is_visible", EmValue(panel_->isVisible())}});
        return;
    }

    message_ = state.message;
    const auto screen = screens_->primaryScreen();
    if (!panel_) {
        panel_ = std::make_unique<DeviceLockOverlayView>();
        panel_->setGeometry(screen ? screen->frame : fallbackFrame);
    } else if (screen) {
        // Without a screen the overlay keeps the frame it had.
        panel_->setGeometry(screen->frame);
    }
    panel_->setMessage(message_);
    panel_->show();
    panel_->raise();

    const bool visible = panel_->isVisible();
    const bool onScreen = visible && screen && screen->frame.intersects(panel_->geometry());
    log_.write("lock_overlay_shown", EmTransactionLog::Kind::ui,
               {{"message", EmValue(message_)}, {"is_visible", EmValue(visible)}, {"on_screen", EmValue(onScreen)}});
}

}  // namespace norvale::agent
