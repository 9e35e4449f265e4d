#include "wizard/welcome_step_view.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "design/appearance.hpp"
#include "design/brand_app_icon.hpp"
#include "design/fonts.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"

namespace norvale::app {

namespace {

struct TileText {
    const char* icon;
    const char* title;
    const char* detail;
};

constexpr TileText welcomeTiles[] = {
    {"person.2.fill", "Right accounts", "Keep parents as admins and kids as standard users."},
    {"shield.checkered", "Protected limits", "Guard screen time, apps, and system clock settings."},
    {"globe", "Safer browsing", "Monitor and filter sites across supported browsers."},
};

DesignLabel* centred(const QString& text, const QFont& font, PaletteRole role) {
    auto* label = new DesignLabel(text, TextMarkup::plain, font, role);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

}  // namespace

WelcomeFeatureTile::WelcomeFeatureTile(std::string icon, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), card_(new WizardCard(14, 8, false)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    card_->content()->addWidget(new SymbolTile(icon_, 28, 7, 14));
    card_->content()->addWidget(new DesignLabel(title, TextMarkup::plain, designFont(13.5, QFont::DemiBold), &VantorPalette::ink));
    auto* sentence = new DesignLabel(detail, TextMarkup::plain, designFont(12), &VantorPalette::muted);
    sentence->setWordWrap(true);
    card_->content()->addWidget(sentence);
    // Keeps the content at the top of a tile stretched to its row's height.
    card_->content()->addStretch();
}

WelcomeStepView::WelcomeStepView(AppModel&, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WelcomeStepView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(22);
    column->addSpacing(12);

    column->addWidget(new BrandAppIconView(68), 0, Qt::AlignHCenter);

    auto* words = new QVBoxLayout();
    words->setSpacing(8);
    words->addWidget(centred(QStringLiteral("Welcome to Norvale Vantor"), designFont(26, QFont::Bold), &VantorPalette::ink));
    auto* paragraph = centred(QStringLiteral("This guide sets up parent controls on this Mac in a few minutes. You will "
                                             "confirm accounts, connect to your parent account, and turn on safeguards."),
                              designFont(14), &VantorPalette::muted);
    // Centred at 520 points at most; narrower windows wrap it into more lines.
    paragraph->setMaximumWidth(520);
    auto* paragraphRow = new QHBoxLayout();
    paragraphRow->addStretch(1);
    paragraphRow->addWidget(paragraph, 100);
    paragraphRow->addStretch(1);
    words->addLayout(paragraphRow);
    column->addLayout(words);

    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->setContentsMargins(0, 4, 0, 0);
    for (const TileText& tile : welcomeTiles) {
        auto* view = new WelcomeFeatureTile(tile.icon, QString::fromUtf8(tile.title), QString::fromUtf8(tile.detail));
        tiles_.push_back(view);
        row->addWidget(view, 1);
    }
    column->addLayout(row);
}

}  // namespace norvale::app
