#include "wizard/pairing_help_views.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "design/appearance.hpp"
#include "design/fonts.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "shell/workspace.hpp"

namespace norvale::app {

namespace {

// The row sets no font of its own, so its words take whatever the surroundings set.
QLabel* mutedWords(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    auto recolour = [label] { setTextColor(label, currentPalette().muted); };
    recolour();
    QObject::connect(&Appearance::shared(), &Appearance::schemeChanged, label, recolour);
    return label;
}

QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr double kWhyFontSize = 12.5;
constexpr int kWhyPaddingX = 10;
constexpr int kWhyPaddingY = 5;
constexpr int kWhySpacing = 4;

const QString whyTitle = QStringLiteral("Why pair this Mac?");

}  // namespace

PairingLink::PairingLink(const QString& text, std::string url, QWidget* parent)
    : QLabel(parent), url_(std::move(url)) {
    // Plain text: the label never opens anything itself.
    setTextFormat(Qt::PlainText);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setAccessibilityLabel(this, text);
    applyColor();
    connect(&Appearance::shared(), &Appearance::schemeChanged, this, &PairingLink::applyColor);
}

void PairingLink::applyColor() { setTextColor(this, currentPalette().accent); }

void PairingLink::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit activated(url_);
}

PairingCodeSources::PairingCodeSources(Workspace& workspace, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      web_(new PairingLink(QStringLiteral("Web site"), std::string(webURL))),
      android_(new PairingLink(QStringLiteral("Android app"), std::string(androidURL))) {
    setObjectName(QStringLiteral("PairingCodeSources"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(mutedWords(QStringLiteral("Get a code from:")), 0, Qt::AlignVCenter);
    row->addWidget(web_, 0, Qt::AlignVCenter);
    row->addWidget(mutedWords(QStringLiteral("or")), 0, Qt::AlignVCenter);
    row->addWidget(android_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    for (PairingLink* link : {web_, android_}) {
        connect(link, &PairingLink::activated, this, [this](const std::string& url) { open(url); });
    }
}

void PairingCodeSources::open(const std::string& url) {
    // The beacon sender goes on in the background with its own tries, so the opening never waits.
    if (AppModel* model = AppModel::current()) model->beacon().send({url == webURL ? "a-g-web" : "a-g-app"});
    workspace_.openUrl(url, {});
}

PairingWhyContent::PairingWhyContent(QWidget* parent)
    : QWidget(parent),
      learnMore_(new PairingLink(QStringLiteral("Learn more at ") + toQString(PairingAddresses::learnMoreShown),
                                 std::string(PairingAddresses::learnMore))) {
    setObjectName(QStringLiteral("PairingWhyContent"));
    setFixedWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    QFont headline = designFont(13, QFont::Bold);
    column->addWidget(new DesignLabel(whyTitle, TextMarkup::plain, headline, &VantorPalette::ink));
    const char* lines[] = {
        "Norvale Vantor runs on your child's Mac. It keeps the limits you set.",
        "You manage it from the Norvale Android app or the web site, not from here.",
        "Pairing is a one-time step. It connects this Mac to your app and web site.",
    };
    for (const char* line : lines) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(new DesignLabel(QStringLiteral("\u2022"), TextMarkup::plain, designFont(13), &VantorPalette::ink), 0,
                       Qt::AlignTop);
        auto* text = new DesignLabel(QString::fromUtf8(line), TextMarkup::plain, designFont(13), &VantorPalette::ink);
        text->setWordWrap(true);
        row->addWidget(text, 1, Qt::AlignTop);
        column->addLayout(row);
    }
    learnMore_->setFont(designFont(13));
    column->addSpacing(4);
    column->addWidget(learnMore_);
}

void PairingWhyContent::paintEvent(QPaintEvent*) {
    const VantorPalette& palette = currentPalette();
    QPainter painter(this);
    painter.fillRect(rect(), palette.card);
    painter.setPen(palette.line);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

PairingWhyButton::PairingWhyButton(Workspace& workspace, QWidget* parent)
    : QAbstractButton(parent), workspace_(workspace) {
    setAccessibilityIdentifier(this, QStringLiteral("PairingWhyButton"));
    setAccessibilityLabel(this, whyTitle);
    setCursor(Qt::PointingHandCursor);
    setFont(designFont(kWhyFontSize, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The action only ever opens: a click while the popover is up first closes it (a click outside
    // a popup), then opens it again.
    connect(this, &QAbstractButton::clicked, this, &PairingWhyButton::openPopover);
}

PairingWhyButton::~PairingWhyButton() { delete popover_; }

QSize PairingWhyButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int symbol = static_cast<int>(symbolSide(kWhyFontSize));
    return {kWhyPaddingX * 2 + symbol + kWhySpacing + metrics.horizontalAdvance(whyTitle),
            kWhyPaddingY * 2 + std::max(symbol, metrics.height())};
}

void PairingWhyButton::paintEvent(QPaintEvent*) {
    const VantorPalette& palette = currentPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF box(rect());
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, palette.accentSoft);
    const double side = symbolSide(kWhyFontSize);
    paintSymbol(painter, QRectF(kWhyPaddingX, (height() - side) / 2, side, side), "info.circle.fill", palette.accent);
    painter.setPen(palette.accent);
    painter.setFont(font());
    const QRectF text(kWhyPaddingX + side + kWhySpacing, 0, width() - kWhyPaddingX * 2 - side - kWhySpacing, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, whyTitle);
}

void PairingWhyButton::openPopover() {
    if (!popover_) {
        popover_ = new QWidget(nullptr, Qt::Popup);
        popover_->setObjectName(QStringLiteral("PairingWhyPopover"));
        auto* layout = new QVBoxLayout(popover_);
        layout->setContentsMargins(0, 0, 0, 0);
        content_ = new PairingWhyContent();
        layout->addWidget(content_);
        connect(content_->learnMoreLink(), &PairingLink::activated, this,
                [this](const std::string& url) { workspace_.openUrl(url, {}); });
        popover_->installEventFilter(this);
    }
    showing_ = true;
    popover_->adjustSize();
    // Under the button, centred on it.
    const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
    popover_->move(below.x() - popover_->width() / 2, below.y() + 4);
    popover_->show();
}

bool PairingWhyButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == popover_ && event->type() == QEvent::Hide) showing_ = false;
    return QAbstractButton::eventFilter(watched, event);
}

}  // namespace norvale::app
