#include "presentation/alert_popup_controller.hpp"

#include <climits>
#include <cmath>
#include <utility>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::agent {
namespace {

std::chrono::milliseconds timerInterval(double durationSeconds) {
    if (!(durationSeconds > 0)) return AlertPopupController::defaultDuration;
    const double ms = std::ceil(durationSeconds * 1000);
    // QTimer counts in int milliseconds; anything longer stays up for as long as it can.
    return std::chrono::milliseconds(ms >= INT_MAX ? INT_MAX : static_cast<int>(ms));
}

std::int64_t roundedSeconds(double durationSeconds) {
    if (!std::isfinite(durationSeconds)) return 0;
    if (std::fabs(durationSeconds) >= 9.0e18) return durationSeconds < 0 ? INT64_MIN : INT64_MAX;
    return std::llround(durationSeconds);  // halves away from zero
}

}  // namespace

AlertPopupController::AlertPopupController(EmTransactionLog& log, std::unique_ptr<ScreenSource> screens,
                                           VisibilityTest readVisibility)
    : log_(log), screens_(std::move(screens)), readVisibility_(std::move(readVisibility)) {
    if (!readVisibility_) readVisibility_ = [](const QWidget& panel) { return panel.isVisible(); };
    dismissTimer_.setSingleShot(true);
    QObject::connect(&dismissTimer_, &QTimer::timeout, [this] { dismiss("timeout"); });
}

AlertPopupController::~AlertPopupController() = default;

PopupOutcome AlertPopupController::show(const std::string& title, const std::string& message, bool isError,
                                        double durationSeconds) {
    auto screen = screens_->primaryScreen();
    if (!screen) {
        const auto all = screens_->allScreens();
        if (!all.empty()) screen = all.front();
    }
    if (!screen) {
        log_.write("alert_popup_not_shown", EmTransactionLog::Kind::ui,
                   {{"title", EmValue(title)}, {"reason", EmValue(std::string("no_screen"))}});
        return PopupOutcome::noScreen;
    }

    content_.title = contracts::UnicodeText::trimmed(title).empty() ? std::string("Norvale") : title;
    content_.message = message;
    content_.isError = isError;

    auto& panel = ensurePanel();
    panel.setContent(content_);
    place(*screen);
    panel.show();
    panel.raise();
    shown_ = true;
    const bool visible = readVisibility_(panel);
    const bool onScreen = panel.isVisible() && screen->frame.intersects(panel.geometry());

    log_.write("alert_popup_shown", EmTransactionLog::Kind::ui,
               {
                   {"title", EmValue(content_.title)},
                   {"message", EmValue(content_.message)},
                   {"is_error", EmValue(isError)},
                   {"duration_seconds", EmValue(roundedSeconds(durationSeconds))},
                   {"is_visible", EmValue(visible)},
                   {"on_screen", EmValue(onScreen)},
               });

    // Restarting drops the older popup's timer, so it can never hide this one.
    dismissTimer_.start(timerInterval(durationSeconds));
    return visible ? PopupOutcome::shown : PopupOutcome::notVisible;
}

void AlertPopupController::dismiss(std::string_view reason) {
    dismissTimer_.stop();
    if (!shown_) return;
    shown_ = false;
    if (panel_) panel_->hide();
    log_.write("alert_popup_dismissed",
               reason == "click" ? EmTransactionLog::Kind::userAction : EmTransactionLog::Kind::ui,
               {{"reason", EmValue(std::string(reason))}, {"title", EmValue(content_.title)}});
}

std::optional<std::chrono::milliseconds> AlertPopupController::dismissalInterval() const {
    if (!dismissTimer_.isActive()) return std::nullopt;
    return std::chrono::milliseconds(dismissTimer_.interval());
}

AlertPopupView& AlertPopupController::ensurePanel() {
    if (!panel_) panel_ = std::make_unique<AlertPopupView>([this] { dismiss("click"); });
    return *panel_;
}

void AlertPopupController::place(const ScreenArea& screen) {
    const int height = panel_->fittingHeight();
    const QRect& area = screen.available;
    panel_->setGeometry(area.x() + area.width() - AlertPopupView::width - screenMargin, area.y() + screenMargin,
                        AlertPopupView::width, height);
}

}  // namespace norvale::agent
