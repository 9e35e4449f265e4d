#pragma once
// The content of the status window: the backdrop of the look, the left panel, a thin rule and the
// right panel. It reads the agent model and the stored style, works out what to show through the
// status view model and hands that to the panels; a change of either is shown at the next turn of
// the event loop, all changes of one turn together. Its buttons reach the model through the
// window's control actions; it never talks to the daemon itself.

#include <QWidget>

#include "windows/status_view_model.hpp"
#include "windows/status_view_state.hpp"
#include "windows/status_window_actions.hpp"

namespace norvale::platform {
class LocalTimeOffset;
class WallClock;
}  // namespace norvale::platform

namespace norvale::agent {

class AppModel;
class NotificationSettingsOpening;
class StatusLeftPanel;
class StatusRightPanel;
class VisualStyleSetting;
class WindowVibrancyBackdrop;

// What the view works through besides the model; every reference must outlive the view.
struct StatusViewServices {
    VisualStyleSetting& style;
    NotificationSettingsOpening& notificationSettings;
    // The greeting's hour.
    const platform::WallClock& clock;
    const platform::LocalTimeOffset& localTime;
    // Empty: the desktop's own reading.
    ReduceTransparencyReading reduceTransparency{};
};

class StatusView final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize minimumContentSize{740, 520};

    // `model` must outlive the view.
    StatusView(AppModel& model, StatusViewServices services, QWidget* parent = nullptr);
    ~StatusView() override;

    // What is shown now.
    StatusViewModel viewModel() const;
    const StatusViewState& viewState() const { return state_; }

    // Shows the current state at once, without waiting for the event loop.
    void render();
    bool renderPending() const { return renderPending_; }

    StatusLeftPanel* leftPanel() const { return left_; }
    StatusRightPanel* rightPanel() const { return right_; }
    StatusWindowActions& actions() { return actions_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRender();

    AppModel& model_;
    StatusViewServices services_;
    StatusWindowActions actions_;
    StatusViewState state_;
    bool renderPending_ = false;
    EMVisualStyle style_ = EMVisualStyle::glass;  // as last rendered

    WindowVibrancyBackdrop* backdrop_ = nullptr;
    QWidget* wash_ = nullptr;
    StatusLeftPanel* left_ = nullptr;
    StatusRightPanel* right_ = nullptr;
    QWidget* rule_ = nullptr;
};

}  // namespace norvale::agent
