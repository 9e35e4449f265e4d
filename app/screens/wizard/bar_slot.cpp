#include "wizard/bar_slot.hpp"

#include <QVBoxLayout>

#include "design/info_bar.hpp"

namespace norvale::app {

BarSlot::BarSlot(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget::hide();
}

void BarSlot::showBar(InfoBarView* bar) {
    if (bar_ != nullptr) {
        bar_->hide();
        bar_->deleteLater();
    }
    bar_ = bar;
    if (bar != nullptr) layout()->addWidget(bar);
    setVisible(bar != nullptr);
}

void showSaveFailure(BarSlot& slot, const std::string& failure) {
    const QString title = QString::fromStdString(failure);
    if (failure.empty()) {
        if (slot.bar() != nullptr) slot.showBar(nullptr);
        return;
    }
    if (slot.bar() != nullptr && slot.bar()->title()->sourceText() == title) return;
    slot.showBar(new InfoBarView(InfoBarSeverity::error, title, QString()));
}

}  // namespace norvale::app
