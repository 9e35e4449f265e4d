#pragma once
// One watched app that is open now: its name and detail line and, while it has processes that can
// be ended, a "Close App" button. A press calls the caller's `onKill` once, with no confirmation;
// the row itself changes only when the caller rebuilds it from newer data.

#include <QString>

#include <functional>

#include "core/display_items.hpp"
#include "windows/row_surface.hpp"

class QLabel;

namespace norvale::agent {

class CardButton;
class OneLineLabel;

class ActiveAppRow final : public RowFrame {
    Q_OBJECT

public:
    static constexpr int verticalPadding = 7;

    ActiveAppRow(WatchedAppItem app, EMVisualStyle style, std::function<void()> onKill, QWidget* parent = nullptr);

    // "Close App", through the translation lookup.
    static QString closeButtonTitle();
    // An app that cannot be ended gets no button at all (not a disabled one).
    static bool showsCloseButton(const WatchedAppItem& app) { return app.canKill; }

    const WatchedAppItem& app() const { return app_; }
    // Null when the app cannot be ended.
    CardButton* closeButton() const { return closeButton_; }
    OneLineLabel* nameLabel() const { return name_; }
    QLabel* detailLabel() const { return detail_; }

private:
    WatchedAppItem app_;
    std::function<void()> onKill_;
    OneLineLabel* name_ = nullptr;
    QLabel* detail_ = nullptr;
    CardButton* closeButton_ = nullptr;
};

}  // namespace norvale::agent
