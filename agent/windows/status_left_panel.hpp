#pragma once
// The status window's left panel, 280 wide: the brand and status pills, the greeting, the hero
// ring with the name under it, the ask-for-time button with the request line, and a footer with
// the connection dot and text and the refresh button. It paints what the view model says; its two
// buttons are handed to the caller, which decides what they do.

#include <QWidget>

#include "windows/status_view_model.hpp"

class QGraphicsOpacityEffect;
class QLabel;

namespace norvale::agent {

class AskForTimeButton;
class CapsuleButton;
class CapsuleLabel;
class GlowDot;
class HeroGaugeView;
class RuleLine;

class StatusLeftPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 280;

    explicit StatusLeftPanel(QWidget* parent = nullptr);

    // Shows `view`, with `greeting` and the connection dot in `dotColor`.
    void render(const StatusViewModel& view, const QString& greeting, const QColor& dotColor);

    // The look it was last drawn in.
    EMVisualStyle visualStyle() const { return style_; }

    // The parts, for the window and its tests.
    AskForTimeButton* askButton() const { return ask_; }
    CapsuleButton* refreshButton() const { return refresh_; }
    HeroGaugeView* gauge() const { return gauge_; }
    CapsuleLabel* subTextCapsule() const { return subText_; }
    QLabel* greetingLabel() const { return greeting_; }
    QLabel* requestLineLabel() const { return requestLine_; }
    QLabel* connectionLabel() const { return connection_; }
    GlowDot* connectionDot() const { return dot_; }

    // Whether a request line is set (it may still be fading out).
    bool showsRequestLine() const { return requestShown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showRequestLine(const std::optional<RequestLine>& line);

    EMVisualStyle style_ = EMVisualStyle::glass;
    LeftPanelLook look_;

    CapsuleLabel* brandPill_ = nullptr;
    CapsuleLabel* statusPill_ = nullptr;
    QLabel* greeting_ = nullptr;
    HeroGaugeView* gauge_ = nullptr;
    CapsuleLabel* subText_ = nullptr;
    AskForTimeButton* ask_ = nullptr;
    QLabel* requestLine_ = nullptr;
    QGraphicsOpacityEffect* requestFade_ = nullptr;
    bool requestShown_ = false;
    RuleLine* divider_ = nullptr;
    GlowDot* dot_ = nullptr;
    QLabel* connection_ = nullptr;
    CapsuleButton* refresh_ = nullptr;
};

}  // namespace norvale::agent
