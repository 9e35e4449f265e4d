#include "windows/status_view.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QTimer>

#include "model/app_model.hpp"
#include "windows/colour_opacity.hpp"
#include "windows/connection_dot.hpp"
#include "windows/greeting.hpp"
#include "windows/status_left_panel.hpp"
#include "windows/status_painted_widgets.hpp"
#include "windows/status_right_panel.hpp"
#include "windows/visual_style_setting.hpp"
#include "windows/window_vibrancy_backdrop.hpp"

namespace norvale::agent {

namespace {

// The glass look's wash over the backdrop: the window colour, faint, with a purple glow from the
// top-leading corner and a cyan one from the bottom-trailing corner. Draws nothing in the regular
// look, where the view itself is opaque.
class BackdropWash final : public QWidget {
public:
    explicit BackdropWash(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    void setStyle(EMVisualStyle style) {
        style_ = style;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (style_ == EMVisualStyle::regular) return;
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(palette().color(QPalette::Window), 0.85));
        paintGlow(painter, QPointF(0, 0), 20, 380, withOpacity(BrandTheme::purple(), 0.18));
        paintGlow(painter, QPointF(width(), height()), 30, 420, withOpacity(BrandTheme::cyan(), 0.12));
    }

private:
    void paintGlow(QPainter& painter, QPointF centre, double inner, double outer, const QColor& color) {
        QRadialGradient glow(centre, outer);
        glow.setColorAt(0.0, color);
        glow.setColorAt(inner / outer, color);
        glow.setColorAt(1.0, Qt::transparent);
        painter.fillRect(rect(), glow);
    }

    EMVisualStyle style_ = EMVisualStyle::glass;
};

}  // namespace

StatusView::StatusView(AppModel& model, StatusViewServices services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      actions_(model, services_.style, services_.notificationSettings),
      state_(initialStatusViewState(services_.style, services_.reduceTransparency)) {
    setMinimumSize(minimumContentSize);

    backdrop_ = new WindowVibrancyBackdrop(WindowVibrancyBackdrop::Material::popover,
                                           WindowVibrancyBackdrop::BlendingMode::behindWindow, this);
    wash_ = new BackdropWash(this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    left_ = new StatusLeftPanel(this);
    row->addWidget(left_);
    auto* rule = new RuleLine(Qt::Vertical, this);
    rule->setColor(withOpacity(palette().color(QPalette::WindowText), 0.12));
    rule_ = rule;
    row->addWidget(rule_);
    right_ = new StatusRightPanel(state_.expansion,
                                  StatusRightPanel::Actions{
                                      .closeApp = [this](const WatchedAppItem& item) { actions_.closeApp(item); },
                                      .askPermission = [this](const PathPermissionItem& item) { actions_.askPermission(item); },
                                      .answerGuidance =
                                          [this](const contracts::CompanionGuidanceResponse& response) {
                                              actions_.answerGuidance(response);
                                          },
                                      .openNotificationSettings = [this] { actions_.openNotificationSettings(); },
                                      .chooseStyle = [this](EMVisualStyle style) { actions_.chooseStyle(style); },
                                  },
                                  this);
    row->addWidget(right_, 1);

    // Owned by the button: enables it and asks on a click.
    new AskForMoreTimeBinding(*left_->askButton(), model_, actions_);
    connect(left_->refreshButton(), &QAbstractButton::clicked, this, [this] { actions_.refresh(); });

    for (const auto signal : {&AppModel::serviceStatusChanged, &AppModel::lastErrorChanged, &AppModel::quotasChanged,
                              &AppModel::deviceLockCardChanged, &AppModel::moreTimeRequestInFlightChanged,
                              &AppModel::requestStatusChanged, &AppModel::watchedAppsChanged,
                              &AppModel::pathPermissionRequestsChanged, &AppModel::recentNotificationsChanged,
                              &AppModel::guidanceMessagesChanged, &AppModel::notificationAuthorizationMessageChanged}) {
        connect(&model_, signal, this, &StatusView::scheduleRender);
    }
    connect(&services_.style, &VisualStyleSetting::storedStyleRawChanged, this, [this](const QString& text) {
        state_.storedStyleRaw = text;
        scheduleRender();
    });

    render();
}

StatusView::~StatusView() = default;

StatusViewModel StatusView::viewModel() const {
    return StatusViewModel(StatusSnapshot::read(model_, state_.storedStyleRaw, state_.reduceTransparency));
}

void StatusView::scheduleRender() {
    if (renderPending_) return;
    renderPending_ = true;
    // Rendered on a later turn: one poll's changes come together, and no widget that a click is
    // still being handled in goes away under it.
    QTimer::singleShot(0, this, [this] {
        if (renderPending_) render();
    });
}

void StatusView::render() {
    renderPending_ = false;
    const StatusViewModel view = viewModel();
    const EMVisualStyle style = view.effectiveStyle();
    style_ = style;
    backdrop_->setVisible(style == EMVisualStyle::glass);
    static_cast<BackdropWash*>(wash_)->setStyle(style);
    left_->render(view, greetingText(services_.clock, services_.localTime),
                  connectionDotColor(model_.serviceStatus(), model_.lastError()));
    right_->render(view);
    update();
}

void StatusView::paintEvent(QPaintEvent*) {
    if (style_ != EMVisualStyle::regular) return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void StatusView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    backdrop_->setGeometry(rect());
    wash_->setGeometry(rect());
    backdrop_->lower();
    wash_->stackUnder(left_);
}

}  // namespace norvale::agent
