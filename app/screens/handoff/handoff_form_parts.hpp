#pragma once
// The pieces the hand-off's password forms are made of (the parent-account page and the
// standard-account gate): a card with a choice row over its form, and labelled password fields.

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include "design/cards.hpp"
#include "design/text.hpp"
#include "handoff/whos_parent_step_view.hpp"

namespace norvale::app {

// A password field named `name` (tests find it by that name) showing `placeholder` while empty.
QLineEdit* secureField(const QString& placeholder, const QString& name);

// `label` 3 points above `field`, leading-aligned.
QWidget* labelledField(QWidget* label, QLineEdit* field);

// The column under a card's row: shown only while its card is chosen, inset under the title.
QWidget* formColumn();

// A card of `row` over `form` (a form column).
ChoiceCard* choiceCard(ChoiceRowButton* row, QWidget* form);

// The footer's row while the helper works: a small spinner and `text`.
QWidget* handoffProgressRow(const QString& text);

}  // namespace norvale::app
