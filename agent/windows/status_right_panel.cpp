#include "windows/status_right_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "windows/active_app_row.hpp"
#include "windows/app_limit_row.hpp"
#include "windows/card_text.hpp"
#include "windows/colour_opacity.hpp"
#include "windows/expander_card.hpp"
#include "windows/friendly_empty_state.hpp"
#include "windows/guidance_card.hpp"
#include "windows/inline_banner.hpp"
#include "windows/permission_request_row.hpp"
#include "windows/status_painted_widgets.hpp"

namespace norvale::agent {

namespace {

// A column of rows `spacing` apart, with no margins of its own.
QWidget* rowColumn(int spacing) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return column;
}

QWidget* emptyState(StatusCard card) {
    return new FriendlyEmptyState(emptyStateFor(card).value_or(EmptyStateContent{}));
}

// The cyan dot of a recent-update line: 6 x 6, 5 below the line's top, level with its first line.
class RecentDot final : public QWidget {
public:
    RecentDot() { setFixedSize(6, 11); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(BrandTheme::cyan());
        painter.drawEllipse(QRectF(0, 5, 6, 6));
    }
};

QWidget* recentLine(const QString& text, const QFont& base) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new RecentDot, 0, Qt::AlignTop);
    auto* label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(statusFont(base, 12, QFont::Normal));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

// Takes `widget` off the screen at once and deletes it once the event loop is back.
void discard(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

CapsuleLabel::Look badgeLook(const QColor& color, const QFont& base) {
    CapsuleLabel::Look look;
    look.font = statusFont(base, 11, QFont::Bold);
    look.textColor = color;
    look.fill = withOpacity(color, 0.18);
    look.border = withOpacity(color, 0.35);
    look.borderWidth = 0.8;
    look.horizontalPadding = 9;
    look.verticalPadding = 3.5;
    return look;
}

}  // namespace

StatusRightPanel::StatusRightPanel(StatusViewExpansion& expansion, Actions actions, QWidget* parent)
    : QWidget(parent), expansion_(expansion), actions_(std::move(actions)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 12);
    header->setSpacing(8);
    // On a desktop whose font runs wide the title gives way first, cut with an ellipsis, so the
    // badges and the toggle stay whole.
    title_ = new OneLineLabel(QStringLiteral("Today's Activity"), this);
    title_->setFont(statusFont(font(), 17, QFont::Bold));
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    header->addWidget(title_, 0);
    badgeArea_ = new QWidget(this);
    auto* badges = new QHBoxLayout(badgeArea_);
    badges->setContentsMargins(0, 0, 0, 0);
    badges->setSpacing(8);
    header->addWidget(badgeArea_);
    header->addStretch(1);
    toggle_ = new StyleTogglePill(actions_.chooseStyle, this);
    toggle_->setToolTip(QString::fromUtf8(styleToggleTip));
    header->addWidget(toggle_);
    column->addLayout(header);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(18, 0, 18, 18);
    column_->setSpacing(12);
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);
}

CapsuleButton* StatusRightPanel::segment(EMVisualStyle style) const { return toggle_->segment(style); }

std::vector<QWidget*> StatusRightPanel::sections() const {
    std::vector<QWidget*> widgets;
    for (int i = 0; i < column_->count(); ++i) {
        if (QWidget* widget = column_->itemAt(i)->widget()) widgets.push_back(widget);
    }
    return widgets;
}

void StatusRightPanel::render(const StatusViewModel& view) {
    const EMVisualStyle style = view.effectiveStyle();
    const bool restyled = !rendered_ || style != style_;
    style_ = style;
    renderHeader(view);
    renderCards(view, restyled);
    rendered_ = true;
}

void StatusRightPanel::renderHeader(const StatusViewModel& view) {
    for (CapsuleLabel* badge : badges_) discard(badge);
    badges_.clear();
    for (const CountBadge& badge : view.headerBadges()) {
        auto* label = new CapsuleLabel(badge.text, badgeLook(resolveColor(badge.color, palette()), font()), badgeArea_);
        badgeArea_->layout()->addWidget(label);
        badges_.push_back(label);
    }
    toggle_->render(view);
}

void StatusRightPanel::renderCards(const StatusViewModel& view, bool restyled) {
    const StatusSnapshot& state = view.state();
    const QPalette& colors = palette();

    // Take every section out of the column; they go back below in their order.
    while (QLayoutItem* item = column_->takeAt(0)) delete item;

    // Banners and guidance cards hold nothing worth keeping: they are made anew whenever what they
    // show changes.
    const bool bannersChanged = restyled || state.notificationAuthorizationMessage != notificationMessage_ ||
                                state.lastError != lastError_;
    if (bannersChanged) {
        for (InlineBanner* banner : banners_) discard(banner);
        banners_.clear();
        notificationMessage_ = state.notificationAuthorizationMessage;
        lastError_ = state.lastError;
        for (InlineBannerContent& content :
             statusBanners(notificationMessage_, lastError_, actions_.openNotificationSettings)) {
            banners_.push_back(new InlineBanner(std::move(content), style_));
        }
    }
    if (restyled || state.guidanceMessages != guidanceMessages_) {
        for (GuidanceCard* card : guidance_) discard(card);
        guidance_.clear();
        guidanceMessages_ = state.guidanceMessages;
        for (const auto& message : guidanceMessages_) {
            guidance_.push_back(new GuidanceCard(message, style_, actions_.answerGuidance));
        }
    }
    for (InlineBanner* banner : banners_) column_->addWidget(banner);
    for (GuidanceCard* card : guidance_) column_->addWidget(card);

    // The folding cards live as long as the panel (the permission card while there are requests),
    // their content built again only when its list or the look changes.
    const auto refresh = [&](ExpanderCard*& card, const CardHeader& header, bool& flag, bool changed,
                             ExpanderCard::ContentBuilder build) {
        const QColor badgeColor = resolveColor(header.badge.color, colors);
        if (card == nullptr) {
            card = new ExpanderCard(header.symbol.toStdString(), resolveColor(header.iconColor, colors), header.title,
                                    header.badge.text, badgeColor, style_, flag, std::move(build));
            return;
        }
        card->setBadge(header.badge.text, badgeColor);
        if (restyled) card->setVisualStyle(style_);
        if (changed || restyled) card->rebuildContent();
    };

    const bool appsChanged = state.watchedApps != watchedApps_;
    watchedApps_ = state.watchedApps;
    refresh(activeApps_, view.activeAppsCard(), expansion_.activeAppsExpanded, appsChanged,
            [this] { return buildActiveApps(); });

    const std::vector<QuotaItem> limited = view.limitedQuotas();
    const bool limitsChanged = limited != limitedQuotas_;
    limitedQuotas_ = limited;
    refresh(appTimers_, view.appTimersCard(), expansion_.limitedAppsExpanded, limitsChanged,
            [this] { return buildAppTimers(); });

    const bool requestsChanged = state.pathPermissionRequests != permissionRequests_;
    permissionRequests_ = state.pathPermissionRequests;
    if (const auto header = view.permissionsCard()) {
        refresh(permissions_, *header, expansion_.permissionsExpanded, requestsChanged,
                [this] { return buildPermissions(); });
    } else if (permissions_ != nullptr) {
        // Its flag stays as it was, for when requests come back.
        discard(permissions_);
        permissions_ = nullptr;
    }

    const bool linesChanged = state.recentNotifications != recentLines_;
    recentLines_ = state.recentNotifications;
    refresh(recent_, view.recentUpdatesCard(), expansion_.recentActivityExpanded, linesChanged,
            [this] { return buildRecentUpdates(); });

    column_->addWidget(activeApps_);
    column_->addWidget(appTimers_);
    if (permissions_ != nullptr) column_->addWidget(permissions_);
    column_->addWidget(recent_);
    column_->addStretch(1);
}

QWidget* StatusRightPanel::buildActiveApps() const {
    if (watchedApps_.empty()) return emptyState(StatusCard::activeApps);
    QWidget* column = rowColumn(6);
    for (const WatchedAppItem& app : watchedApps_) {
        auto close = actions_.closeApp;
        column->layout()->addWidget(new ActiveAppRow(app, style_, [close, app] { close(app); }));
    }
    return column;
}

QWidget* StatusRightPanel::buildAppTimers() const {
    if (limitedQuotas_.empty()) return emptyState(StatusCard::appTimers);
    QWidget* column = rowColumn(6);
    for (const QuotaItem& quota : limitedQuotas_) column->layout()->addWidget(new AppLimitRow(quota, style_));
    return column;
}

QWidget* StatusRightPanel::buildPermissions() const {
    QWidget* column = rowColumn(6);
    for (const PathPermissionItem& request : permissionRequests_) {
        auto ask = actions_.askPermission;
        column->layout()->addWidget(new PermissionRequestRow(request, style_, [ask, request] { ask(request); }));
    }
    return column;
}

QWidget* StatusRightPanel::buildRecentUpdates() const {
    if (recentLines_.isEmpty()) return emptyState(StatusCard::recentUpdates);
    QWidget* column = rowColumn(6);
    // Rows go by position: two equal lines are two rows.
    for (const QString& line : recentLines_) column->layout()->addWidget(recentLine(line, font()));
    return column;
}

// StyleTogglePill

StyleTogglePill::StyleTogglePill(std::function<void(EMVisualStyle)> choose, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // 2.5 around the segments, rounded to whole pixels.
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    glass_ = new CapsuleButton(QStringLiteral("Glass"), {}, this);
    regular_ = new CapsuleButton(QStringLiteral("Regular"), {}, this);
    row->addWidget(glass_);
    row->addWidget(regular_);
    // A click writes the choice even when it is already selected.
    connect(glass_, &QAbstractButton::clicked, this, [choose] { choose(EMVisualStyle::glass); });
    connect(regular_, &QAbstractButton::clicked, this, [choose] { choose(EMVisualStyle::regular); });
}

CapsuleButton* StyleTogglePill::segment(EMVisualStyle style) const {
    return style == EMVisualStyle::regular ? regular_ : glass_;
}

void StyleTogglePill::render(const StatusViewModel& view) {
    style_ = view.effectiveStyle();
    selected_ = view.selectedSegment();
    const QPalette& colors = palette();
    fill_ = resolveTone(view.stylePillFill(), colors);
    for (const EMVisualStyle segmentStyle : VisualStyle::allCases) {
        const bool selected = segmentStyle == selected_;
        CapsuleButton::Look look;
        look.symbol = segmentStyle == EMVisualStyle::glass ? "sparkles" : "square.fill";
        look.symbolFont = statusFont(font(), 9.5, QFont::DemiBold);
        look.textFont = statusFont(font(), 11, selected ? QFont::Bold : QFont::Medium);
        look.contentColor = resolveColor(selected ? ThemeColor::primary : ThemeColor::secondary, colors);
        look.horizontalPadding = 8;
        look.verticalPadding = 3.5;
        look.fill = !selected ? QColor(Qt::transparent)
                    : segmentStyle == EMVisualStyle::glass
                        ? resolveTone({ThemeColor::purple, 0.24}, colors)
                        : resolveTone({ThemeColor::primary, 0.12}, colors);
        segment(segmentStyle)->setLook(look);
    }
    update();
}

void StyleTogglePill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const GlassSurface glass = glassCapsule(style_, std::nullopt, true, SurfaceColors::fromPalette(palette()));
    paintGlassSurface(painter, area, glass);
    QPainterPath capsule;
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    if (fill_.alpha() > 0) painter.fillPath(capsule, fill_);
    paintGlassSurfaceBorder(painter, area, glass);
}

}  // namespace norvale::agent
