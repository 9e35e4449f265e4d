#include "design/info_bar.hpp"

#include "design/appearance.hpp"
#include "design/buttons.hpp"
#include "design/fonts.hpp"
#include "design/message_text.hpp"
#include "design/surface.hpp"
#include "design/symbols.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace norvale::app {

InfoBarTone infoBarTone(InfoBarSeverity severity) {
    switch (severity) {
        case InfoBarSeverity::success:
            return {"checkmark.circle.fill", &VantorPalette::ok, &VantorPalette::okBg, &VantorPalette::okLine};
        case InfoBarSeverity::warning:
            return {"exclamationmark.triangle.fill", &VantorPalette::warn, &VantorPalette::warnBg, &VantorPalette::warnLine};
        case InfoBarSeverity::error:
            return {"xmark.circle.fill", &VantorPalette::err, &VantorPalette::errBg, &VantorPalette::errLine};
        case InfoBarSeverity::info: break;
    }
    return {"info.circle.fill", &VantorPalette::info, &VantorPalette::infoBg, &VantorPalette::infoLine};
}

InfoBarView::InfoBarView(InfoBarSeverity severity, const QString& title, const QString& message,
                         std::optional<QString> actionTitle, std::function<void()> action, QWidget* parent)
    : QWidget(parent), severity_(severity), action_(std::move(action)) {
    const InfoBarTone tone = infoBarTone(severity_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    auto* symbol = new SymbolView(std::string(tone.symbol), 15, [role = tone.icon] { return currentPalette().*role; }, this);
    symbol->setObjectName(QStringLiteral("InfoBarSymbol"));
    auto* symbolColumn = new QVBoxLayout();
    symbolColumn->setContentsMargins(0, 1, 0, 0);
    symbolColumn->addWidget(symbol);
    symbolColumn->addStretch();
    row->addLayout(symbolColumn);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = new DesignLabel(title, TextMarkup::plain, designFont(13, QFont::DemiBold), &VantorPalette::ink, this);
    // A long title wraps rather than widen the bar past a narrow window.
    title_->setWordWrap(true);
    texts->addWidget(title_);
    if (!message.isEmpty()) {
        message_ = new DesignLabel(message, TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
        message_->setWordWrap(true);
        messageText_ = new MessageText(message_, message, this);
        texts->addWidget(messageText_);
    }
    texts->addStretch();
    row->addLayout(texts, 1);
    row->addSpacing(8);

    if (actionTitle && action_) {
        button_ = new VantorButton(*actionTitle, VantorSecondaryButtonStyle{.compact = true}, this);
        button_->setObjectName(QStringLiteral("InfoBarActionButton"));
        connect(button_, &VantorButton::clicked, this, [this] { action_(); });
        row->addWidget(button_, 0, Qt::AlignTop);
    }
}

void InfoBarView::paintEvent(QPaintEvent*) {
    const VantorPalette& palette = currentPalette();
    const InfoBarTone tone = infoBarTone(severity_);
    QPainter painter(this);
    paintSurface(painter, QRectF(rect()),
                 {.fill = palette.*tone.background,
                  .border = palette.*tone.border,
                  .borderWidth = 1,
                  .radius = 10,
                  .shadow = std::nullopt,
                  .shadowBlur = 0,
                  .shadowOffsetY = 0});
}

}  // namespace norvale::app
