#pragma once
// The one popup of the agent: shows alerts and parent guidance in a small window in the top-right
// corner of the screen, hides it after its duration or on a click, and logs each step.

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/em_transaction_log.hpp"
#include "presentation/alert_popup_presenting.hpp"
#include "presentation/alert_popup_view.hpp"
#include "presentation/screen_source.hpp"

namespace norvale::agent {

class AlertPopupController final : public AlertPopupPresenting {
public:
    // Whether the window counts as visible; by default its own visible state.
    using VisibilityTest = std::function<bool(const QWidget&)>;

    static constexpr std::chrono::milliseconds defaultDuration{10'000};
    static constexpr int screenMargin = 16;

    // Keeps a reference to `log`, which must outlive the controller. Main thread only.
    explicit AlertPopupController(EmTransactionLog& log,
                                  std::unique_ptr<ScreenSource> screens = std::make_unique<QtScreenSource>(),
                                  VisibilityTest readVisibility = {});
    ~AlertPopupController() override;

    // Without any screen: logs "alert_popup_not_shown" and changes nothing else. Otherwise replaces
    // the texts of the popup, places it, logs "alert_popup_shown" and (re)starts the dismissal timer.
    PopupOutcome show(const std::string& title, const std::string& message, bool isError,
                      double durationSeconds) override;
    // Hides a shown popup and logs why ("timeout" or "click"); does nothing else when none is shown.
    void dismiss(std::string_view reason);

    const AlertPopupContent& content() const { return content_; }
    bool isShown() const { return shown_; }
    // The popup window, once the first popup has made it.
    AlertPopupView* panel() const { return panel_.get(); }
    // How long the running dismissal timer was set for; none when no timer runs.
    std::optional<std::chrono::milliseconds> dismissalInterval() const;

private:
    AlertPopupView& ensurePanel();
    void place(const ScreenArea& screen);

    EmTransactionLog& log_;
    std::unique_ptr<ScreenSource> screens_;
    VisibilityTest readVisibility_;
    AlertPopupContent content_{};
    std::unique_ptr<AlertPopupView> panel_;
    QTimer dismissTimer_;
    bool shown_ = false;
};

}  // namespace norvale::agent
