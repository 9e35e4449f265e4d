#include "windows/permission_request_row.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "windows/card_button.hpp"
#include "windows/card_text.hpp"

namespace norvale::agent {

QString PermissionRequestRow::askButtonTitle() {
    return QCoreApplication::translate("PermissionRequestRow", "Ask Parent");
}

PermissionRequestRow::PermissionRequestRow(PathPermissionItem request, EMVisualStyle style,
                                           std::function<void()> onRequest, QWidget* parent)
    : RowFrame(style, verticalPadding, parent), request_(std::move(request)), onRequest_(std::move(onRequest)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    row->setSpacing(8);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The name may take several lines; the detail (the time and the path) is cut to one.
    name_ = wrappingLabel(QString::fromStdString(request_.displayName), this);
    name_->setFont(cardFont(font(), 12.5, QFont::DemiBold));
    texts->addWidget(name_);
    detail_ = new OneLineLabel(QString::fromStdString(request_.detailText), this);
    detail_->setFont(cardFont(font(), 11, QFont::Normal));
    setTextColor(detail_, secondaryTextColor(palette()));
    texts->addWidget(detail_);
    row->addLayout(texts, 1);

    askButton_ = new CardButton(askButtonTitle(), CardButtonLook::borderedProminent, BrandTheme::amber(),
                                std::nullopt, this);
    askButton_->setEnabled(asksEnabled(request_));
    connect(askButton_, &QPushButton::clicked, this, [this] {
        // A recorded request is never asked again, whatever reaches the button.
        if (asksEnabled(request_) && onRequest_) onRequest_();
    });
    row->addWidget(askButton_, 0, Qt::AlignVCenter);
}

}  // namespace norvale::agent
