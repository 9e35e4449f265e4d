#include "windows/active_app_row.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "windows/card_button.hpp"
#include "windows/card_text.hpp"
#include "windows/colour_opacity.hpp"
#include "windows/symbol_glyph.hpp"

namespace norvale::agent {

QString ActiveAppRow::closeButtonTitle() { return QCoreApplication::translate("ActiveAppRow", "Close App"); }

ActiveAppRow::ActiveAppRow(WatchedAppItem app, EMVisualStyle style, std::function<void()> onKill, QWidget* parent)
    : RowFrame(style, verticalPadding, parent), app_(std::move(app)), onKill_(std::move(onKill)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    row->setSpacing(10);

    row->addWidget(symbolDisc("play.fill", 30, withAlpha(BrandTheme::green(), 0.16), BrandTheme::mint(), 10, this),
                   0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = new OneLineLabel(QString::fromStdString(app_.displayName), this);
    name_->setFont(cardFont(font(), 12.5, QFont::DemiBold));
    texts->addWidget(name_);
    detail_ = wrappingLabel(QString::fromStdString(app_.detailText), this);
    detail_->setFont(cardFont(font(), 11, QFont::Normal));
    setTextColor(detail_, secondaryTextColor(palette()));
    texts->addWidget(detail_);
    row->addLayout(texts, 1);

    if (showsCloseButton(app_)) {
        closeButton_ = new CardButton(closeButtonTitle(), CardButtonLook::bordered, BrandTheme::red(),
                                      cardFont(font(), 11, QFont::DemiBold), this);
        // One press, one call: there is no confirmation step.
        connect(closeButton_, &QPushButton::clicked, this, [this] {
            if (onKill_) onKill_();
        });
        row->addWidget(closeButton_, 0, Qt::AlignVCenter);
    }
}

}  // namespace norvale::agent
