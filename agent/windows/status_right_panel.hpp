#pragma once
// The status window's right panel: a header with the title, the running and paused badges and the
// style toggle, over a scrolling column of the banners, the parent's guidance cards and the four
// folding cards ("Active Apps", "App Timers", "Permission Requests" while there are any, "Recent
// Updates"). It shows what the view model says; every press goes to the caller's actions.

#include <QWidget>

#include <functional>
#include <vector>

#include "core/display_items.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "windows/status_view_model.hpp"
#include "windows/status_view_state.hpp"

class QScrollArea;
class QVBoxLayout;

namespace norvale::agent {

class CapsuleButton;
class CapsuleLabel;
class ExpanderCard;
class GuidanceCard;
class InlineBanner;
class OneLineLabel;
class StyleTogglePill;

class StatusRightPanel final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const WatchedAppItem&)> closeApp;
        std::function<void(const PathPermissionItem&)> askPermission;
        std::function<void(const contracts::CompanionGuidanceResponse&)> answerGuidance;
        std::function<void()> openNotificationSettings;
        std::function<void(EMVisualStyle)> chooseStyle;
    };

    static constexpr const char* styleToggleTip = "Switch between Glass and Regular opaque window styles";

    // `expansion` holds the cards' flags; it must outlive the panel.
    StatusRightPanel(StatusViewExpansion& expansion, Actions actions, QWidget* parent = nullptr);

    void render(const StatusViewModel& view);

    // The look it was last drawn in.
    EMVisualStyle visualStyle() const { return style_; }

    // The parts, for the window's tests.
    const std::vector<CapsuleLabel*>& headerBadges() const { return badges_; }
    CapsuleButton* segment(EMVisualStyle style) const;
    StyleTogglePill* styleToggle() const { return toggle_; }
    const std::vector<InlineBanner*>& banners() const { return banners_; }
    const std::vector<GuidanceCard*>& guidanceCards() const { return guidance_; }
    ExpanderCard* activeAppsCard() const { return activeApps_; }
    ExpanderCard* appTimersCard() const { return appTimers_; }
    // Null while there is no request.
    ExpanderCard* permissionsCard() const { return permissions_; }
    ExpanderCard* recentUpdatesCard() const { return recent_; }
    // The scrolling column's widgets, top to bottom.
    std::vector<QWidget*> sections() const;

private:
    QWidget* buildActiveApps() const;
    QWidget* buildAppTimers() const;
    QWidget* buildPermissions() const;
    QWidget* buildRecentUpdates() const;
    void renderHeader(const StatusViewModel& view);
    void renderCards(const StatusViewModel& view, bool restyled);

    StatusViewExpansion& expansion_;
    Actions actions_;
    EMVisualStyle style_ = EMVisualStyle::glass;
    bool rendered_ = false;

    // What the cards' content is built from, as last rendered.
    std::vector<WatchedAppItem> watchedApps_;
    std::vector<QuotaItem> limitedQuotas_;
    std::vector<PathPermissionItem> permissionRequests_;
    QStringList recentLines_;
    std::vector<contracts::CompanionGuidanceMessage> guidanceMessages_;
    QString notificationMessage_;
    QString lastError_;

    OneLineLabel* title_ = nullptr;
    QWidget* badgeArea_ = nullptr;
    std::vector<CapsuleLabel*> badges_;
    StyleTogglePill* toggle_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::vector<InlineBanner*> banners_;
    std::vector<GuidanceCard*> guidance_;
    ExpanderCard* activeApps_ = nullptr;
    ExpanderCard* appTimers_ = nullptr;
    ExpanderCard* permissions_ = nullptr;
    ExpanderCard* recent_ = nullptr;
};

// The two segments of the style toggle on their capsule.
class StyleTogglePill final : public QWidget {
    Q_OBJECT

public:
    explicit StyleTogglePill(std::function<void(EMVisualStyle)> choose, QWidget* parent = nullptr);

    void render(const StatusViewModel& view);
    CapsuleButton* segment(EMVisualStyle style) const;
    EMVisualStyle selected() const { return selected_; }
    QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CapsuleButton* glass_ = nullptr;
    CapsuleButton* regular_ = nullptr;
    EMVisualStyle style_ = EMVisualStyle::glass;
    EMVisualStyle selected_ = EMVisualStyle::glass;
    QColor fill_;
};

}  // namespace norvale::agent
