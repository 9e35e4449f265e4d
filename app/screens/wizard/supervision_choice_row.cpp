#include "wizard/supervision_choice_row.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <variant>

#include "design/appearance.hpp"
#include "design/fonts.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"

namespace norvale::app {

bool supervisionRunBusy(const AppModel& model) {
    if (model.isActivating()) return true;
    const auto& phase = model.maximumSupervisionPhase();
    return phase.has_value() && !std::holds_alternative<maximum_supervision::Finished>(*phase);
}

SupervisionChoiceRow::SupervisionChoiceRow(std::string symbol, const QString& title, QWidget* badge,
                                           const QString& description, const QString& buttonTitle,
                                           VantorButtonStyle buttonStyle, const QString& identifier, QWidget* parent)
    : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(new SymbolTile(symbol, 36, 9, 17), 0, Qt::AlignVCenter);

    auto* words = new QVBoxLayout();
    words->setSpacing(3);
    auto* titleLine = new QHBoxLayout();
    titleLine->setSpacing(8);
    title_ = new DesignLabel(title, TextMarkup::plain, designFont(16, QFont::Bold), &VantorPalette::ink);
    // Where the row is too narrow (the window at its smallest, beside the sidebar) the title wraps
    // rather than widen the row past the page; where it is wide enough it takes one line.
    title_->setWordWrap(true);
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    titleLine->addWidget(title_, 1, Qt::AlignVCenter);
    if (badge != nullptr) titleLine->addWidget(badge, 0, Qt::AlignVCenter);
    words->addLayout(titleLine);
    description_ = new DesignLabel(description, TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
    description_->setWordWrap(true);
    words->addWidget(description_);
    line->addLayout(words, 1);

    line->addSpacing(8);
    button_ = new VantorButton(buttonTitle, buttonStyle, nullptr, std::move(symbol));
    setAccessibilityIdentifier(button_, identifier);
    setAccessibilityLabel(button_, buttonTitle);
    line->addWidget(button_, 0, Qt::AlignVCenter);
}

}  // namespace norvale::app
