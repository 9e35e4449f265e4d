#include "wizard/pairing_waiting_view.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "design/appearance.hpp"
#include "design/fonts.hpp"
#include "design/message_text.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "wizard/small_progress_indicator.hpp"

namespace norvale::app {

namespace {

// Its colour is asked again whenever the scheme changes.
QLabel* wrappedLabel(const QString& text, const QFont& font, QColor (*color)()) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    auto recolour = [label, color] { setTextColor(label, color()); };
    recolour();
    QObject::connect(&Appearance::shared(), &Appearance::schemeChanged, label, recolour);
    return label;
}

}  // namespace

QColor primaryLabelColor() {
    return Appearance::shared().scheme() == ColorScheme::dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor secondaryLabelColor() {
    return Appearance::shared().scheme() == ColorScheme::dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
}

QColor systemOrange() {
    return Appearance::shared().scheme() == ColorScheme::dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

PairingWaitingView::PairingWaitingView(AppModel& model, PairingWaitScreen screen, QWidget* parent)
    : QWidget(parent), screen_(std::move(screen)) {
    setObjectName(QStringLiteral("PairingWaitingView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* title = wrappedLabel(QStringLiteral("Waiting for your approval"), designFont(18, QFont::DemiBold),
                               &primaryLabelColor);
    title->setWordWrap(false);
    column->addWidget(title);
    column->addWidget(wrappedLabel(QStringLiteral("This Mac entered a pairing code. Approve it on the web site or in the "
                                                  "Android app where you got the code."),
                                   designFont(15), &secondaryLabelColor));

    if (!screen_.notice.empty()) {
        statusRow_ = new QWidget();
        auto* row = new QHBoxLayout(statusRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        if (screen_.isChecking) {
            progress_ = new SmallProgressIndicator();
            row->addWidget(progress_, 0, Qt::AlignVCenter);
        }
        notice_ = wrappedLabel(QString(), designFont(14), screen_.isChecking ? &secondaryLabelColor : &systemOrange);
        row->addWidget(new MessageText(notice_, QString::fromStdString(screen_.notice)), 1, Qt::AlignVCenter);
        column->addWidget(statusRow_);
    }

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    if (!screen_.isChecking) {
        checkAgain_ = new QPushButton(screen_.waitEnded ? QStringLiteral("Check again") : QStringLiteral("Keep waiting"));
        checkAgain_->setDefault(true);
        setAccessibilityIdentifier(checkAgain_, QStringLiteral("PairingCheckAgain"));
        connect(checkAgain_, &QPushButton::clicked, this, [&model] { model.resumePairingWait(); });
        buttons->addWidget(checkAgain_);
    }
    useAnotherCode_ = new QPushButton(QStringLiteral("Use a different code"));
    setAccessibilityIdentifier(useAnotherCode_, QStringLiteral("PairingUseAnotherCode"));
    connect(useAnotherCode_, &QPushButton::clicked, this, [&model] { model.useDifferentPairingCode(); });
    buttons->addWidget(useAnotherCode_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    if (!screen_.isChecking) {
        administratorNote_ =
            wrappedLabel(QStringLiteral("Waiting asks for an administrator password."), designFont(12), &secondaryLabelColor);
        column->addWidget(administratorNote_);
    }
}

}  // namespace norvale::app
