#include "handoff/handoff_form_parts.hpp"

#include <QFont>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "design/appearance.hpp"
#include "design/fonts.hpp"
#include "wizard/small_progress_indicator.hpp"

namespace norvale::app {

QLineEdit* secureField(const QString& placeholder, const QString& name) {
    auto* field = new QLineEdit();
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    return field;
}

QWidget* labelledField(QWidget* label, QLineEdit* field) {
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(label);
    layout->addWidget(field);
    return column;
}

QWidget* formColumn() {
    auto* form = new QWidget();
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(26, 2, 0, 0);
    layout->setSpacing(10);
    return form;
}

ChoiceCard* choiceCard(ChoiceRowButton* row, QWidget* form) {
    auto* card = new ChoiceCard(false, 14);
    card->content()->setSpacing(10);
    card->content()->addWidget(row);
    card->content()->addWidget(form);
    return card;
}

QWidget* handoffProgressRow(const QString& text) {
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new SmallProgressIndicator(), 0, Qt::AlignVCenter);
    line->addWidget(new DesignLabel(text, TextMarkup::plain, designFont(12.5), &VantorPalette::muted), 0, Qt::AlignVCenter);
    return row;
}

}  // namespace norvale::app
