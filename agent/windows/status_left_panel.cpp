#include "windows/status_left_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPropertyAnimation>
#include <QPainter>
#include <QVBoxLayout>

#include "core/display_brand_icon.hpp"
#include "windows/colour_opacity.hpp"
#include "windows/status_painted_widgets.hpp"

namespace norvale::agent {

namespace {

void setTextColor(QLabel& label, const QColor& color) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

}  // namespace

StatusLeftPanel::StatusLeftPanel(QWidget* parent) : QWidget(parent) {
    setFixedWidth(panelWidth);
    const QFont base = font();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the pills at the leading edge, then the greeting.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(18, 18, 18, 8);
    header->setSpacing(10);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    brandPill_ = new CapsuleLabel(QStringLiteral("Norvale"), {}, this);
    statusPill_ = new CapsuleLabel(QStringLiteral("Active"), {}, this);
    pills->addWidget(brandPill_);
    pills->addWidget(statusPill_);
    pills->addStretch(1);
    header->addLayout(pills);
    greeting_ = new QLabel(this);
    greeting_->setTextFormat(Qt::PlainText);
    greeting_->setFont(statusFont(base, 21, QFont::Bold));
    header->addWidget(greeting_);
    column->addLayout(header);
    column->addSpacing(8);
    column->addStretch(1);

    // Hero.
    auto* hero = new QVBoxLayout;
    hero->setContentsMargins(18, 0, 18, 0);
    hero->setSpacing(12);
    gauge_ = new HeroGaugeView(this);
    hero->addWidget(gauge_, 0, Qt::AlignHCenter);
    subText_ = new CapsuleLabel({}, {}, this);
    hero->addWidget(subText_, 0, Qt::AlignHCenter);
    column->addLayout(hero);
    column->addSpacing(8);
    column->addStretch(1);

    // Request.
    auto* request = new QVBoxLayout;
    request->setContentsMargins(18, 0, 18, 14);
    request->setSpacing(6);
    ask_ = new AskForTimeButton(this);
    request->addWidget(ask_);
    requestLine_ = new QLabel(this);
    requestLine_->setTextFormat(Qt::PlainText);
    requestLine_->setWordWrap(true);
    requestLine_->setAlignment(Qt::AlignHCenter);
    requestLine_->setFont(statusFont(base, 11, QFont::Medium));
    request->addWidget(requestLine_);
    requestFade_ = new QGraphicsOpacityEffect(requestLine_);
    requestLine_->setGraphicsEffect(requestFade_);
    requestLine_->hide();
    column->addLayout(request);

    // Footer.
    divider_ = new RuleLine(Qt::Horizontal, this);
    column->addWidget(divider_);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(18, 10, 18, 10);
    footer->setSpacing(8);
    dot_ = new GlowDot(8, this);
    footer->addWidget(dot_);
    connection_ = new QLabel(this);
    connection_->setTextFormat(Qt::PlainText);
    connection_->setFont(statusFont(base, 11.5, QFont::Medium));
    footer->addWidget(connection_);
    footer->addSpacing(4);
    footer->addStretch(1);
    refresh_ = new CapsuleButton(QStringLiteral("Refresh"), {}, this);
    footer->addWidget(refresh_);
    column->addLayout(footer);
}

void StatusLeftPanel::render(const StatusViewModel& view, const QString& greeting, const QColor& dotColor) {
    style_ = view.effectiveStyle();
    look_ = view.leftPanelLook();
    const QPalette& colors = palette();
    const QFont base = font();
    const bool glass = style_ == EMVisualStyle::glass;
    const SurfaceColors surface = SurfaceColors::fromPalette(colors);

    CapsuleLabel::Look brand;
    brand.font = statusFont(base, 11.5, QFont::Bold);
    brand.textColor = Qt::white;
    brand.fill = resolveTone(look_.brandPill.from, colors);
    brand.fillTo = resolveTone(look_.brandPill.to, colors);
    brand.horizontalPadding = 9;
    brand.verticalPadding = 4;
    brand.image = BrandIcon::menuBarImage();
    brand.spacing = 5;
    brand.glass = glassCapsule(style_, BrandTheme::purple(), false, surface);
    brand.shadow = SurfaceShadow{withOpacity(BrandTheme::purple(), 0.3), 4, 0, 2};
    brandPill_->setContent(QStringLiteral("Norvale"), brand);

    CapsuleLabel::Look active;
    active.font = statusFont(base, 11, QFont::DemiBold);
    active.textColor = BrandTheme::mint();
    active.fill = resolveTone(look_.statusPill, colors);
    active.horizontalPadding = 8;
    active.verticalPadding = 4;
    active.dot = BrandTheme::mint();
    active.glass = glassCapsule(style_, BrandTheme::green(), false, surface);
    statusPill_->setContent(QStringLiteral("Active"), active);

    greeting_->setText(greeting);

    const HeroGauge hero = view.hero();
    gauge_->setGauge(hero, style_, look_.arcShadowOpacity);
    if (hero.subText) {
        CapsuleLabel::Look capsule;
        capsule.font = statusFont(base, 11.5, QFont::Bold);
        capsule.textColor = BrandTheme::purple();
        capsule.fill = withOpacity(BrandTheme::purple(), 0.16);
        capsule.border = withOpacity(BrandTheme::purple(), 0.3);
        capsule.horizontalPadding = 10;
        capsule.verticalPadding = 4;
        // One line: a name wider than the panel is cut.
        const QFontMetrics metrics(capsule.font);
        subText_->setContent(metrics.elidedText(*hero.subText, Qt::ElideRight, panelWidth - 36 - 20), capsule);
        subText_->show();
    } else {
        subText_->hide();
    }

    ask_->setLook(view.askButton());

    showRequestLine(view.requestLine());

    divider_->setColor(withOpacity(colors.color(QPalette::Mid), look_.dividerOpacity));
    dot_->setColor(dotColor);
    connection_->setText(view.connectionStatusText());
    setTextColor(*connection_, resolveColor(ThemeColor::secondary, colors));

    CapsuleButton::Look refresh;
    refresh.symbol = "arrow.clockwise";
    refresh.symbolFont = statusFont(base, 10.5, QFont::DemiBold);
    refresh.textFont = statusFont(base, 11, QFont::Medium);
    refresh.contentColor = resolveColor(ThemeColor::secondary, colors);
    refresh.fill = resolveTone(look_.refreshCapsule, colors);
    refresh.horizontalPadding = 9;
    refresh.verticalPadding = 4;
    if (glass) refresh.glass = glassCapsule(style_, std::nullopt, true, surface);
    refresh_->setLook(refresh);

    update();
}

void StatusLeftPanel::showRequestLine(const std::optional<RequestLine>& line) {
    const bool wasShown = requestShown_;
    requestShown_ = line.has_value();
    if (line) {
        requestLine_->setText(line->text);
        setTextColor(*requestLine_, resolveColor(line->color, palette()));
    }
    if (requestShown_ == wasShown) return;
    // The line fades in when it is set and out when it is cleared.
    auto* fade = new QPropertyAnimation(requestFade_, "opacity", requestLine_);
    fade->setDuration(200);
    fade->setStartValue(requestShown_ ? 0.0 : requestFade_->opacity());
    fade->setEndValue(requestShown_ ? 1.0 : 0.0);
    if (requestShown_) {
        requestLine_->show();
    } else {
        connect(fade, &QPropertyAnimation::finished, requestLine_, [this] {
            if (!requestShown_) requestLine_->hide();
        });
    }
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void StatusLeftPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colors = palette();
    painter.fillRect(rect(), withOpacity(colors.color(QPalette::Base), look_.controlBackgroundOpacity));
    QLinearGradient wash(QPointF(0, 0), QPointF(width(), height()));
    wash.setColorAt(0.0, withOpacity(BrandTheme::purple(), look_.purpleOpacity));
    wash.setColorAt(0.5, withOpacity(BrandTheme::cyan(), look_.cyanOpacity));
    wash.setColorAt(1.0, Qt::transparent);
    painter.fillRect(rect(), wash);
}

}  // namespace norvale::agent
