#pragma once
// A tinted notice row of the status window's right panel: a symbol, a message that wraps over as
// many lines as it needs and, only when both a title and an action are given, one button. It
// holds no state and starts nothing by itself; it has no close control.

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "windows/visual_style.hpp"

class QLabel;
class QPushButton;

namespace norvale::agent {

struct InlineBannerContent {
    QString systemImage;
    QString text;
    QColor tint;
    std::optional<QString> actionTitle{};
    std::function<void()> action{};

    bool hasButton() const { return actionTitle.has_value() && static_cast<bool>(action); }
};

// The banners at the top of the right panel, in order: the one asking to turn notifications on
// (when `notificationAuthorizationMessage` is not empty; its "Turn On" runs `turnOnNotifications`),
// then the last error (when `lastError` is not empty).
std::vector<InlineBannerContent> statusBanners(const QString& notificationAuthorizationMessage,
                                               const QString& lastError,
                                               std::function<void()> turnOnNotifications);

class InlineBanner final : public QWidget {
    Q_OBJECT

public:
    InlineBanner(InlineBannerContent content, EMVisualStyle style, QWidget* parent = nullptr);

    const InlineBannerContent& content() const { return content_; }
    EMVisualStyle visualStyle() const { return style_; }
    void setVisualStyle(EMVisualStyle style);

    QLabel* messageLabel() const { return message_; }
    // Null when the banner has no button.
    QPushButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InlineBannerContent content_;
    EMVisualStyle style_;
    QLabel* message_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace norvale::agent
