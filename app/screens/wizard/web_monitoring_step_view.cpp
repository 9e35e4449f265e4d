#include "wizard/web_monitoring_step_view.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "design/badges.hpp"
#include "design/cards.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "norvale/contracts/vantor_safeguard_configuration.hpp"
#include "shell/model_observation.hpp"
#include "wizard/bar_slot.hpp"
#include "wizard/grouped_row_divider.hpp"

namespace norvale::app {

namespace {

namespace Level = contracts::WebMonitoringLevel;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// An option's words beside its radio button, drawn in the palette; a click on them is a click on
// the button.
class OptionWords final : public QWidget {
public:
    OptionWords(QAbstractButton* button, const QString& text, QWidget* extra = nullptr) : button_(button) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new DesignLabel(text, TextMarkup::plain, designFont(13), &VantorPalette::ink), 0, Qt::AlignVCenter);
        if (extra != nullptr) row->addWidget(extra, 0, Qt::AlignVCenter);
        setAccessibilityLabel(button, text);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) button_->click();
    }

private:
    QAbstractButton* button_;
};

}  // namespace

WebMonitoringRow::WebMonitoringRow(AppModel& model, const std::string& name, std::uint32_t uid, QWidget* parent)
    : QWidget(parent), name_(name), uid_(uid) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* line = new QHBoxLayout();
    line->setContentsMargins(14, 10, 14, 10);
    line->setSpacing(14);
    line->addWidget(new DesignLabel(fromStd(name_), TextMarkup::plain, designFont(14, QFont::DemiBold), &VantorPalette::ink),
                    0, Qt::AlignVCenter);
    line->addStretch(1);

    group_ = new QWidget();
    setAccessibilityLabel(group_, QStringLiteral("Web monitoring for ") + fromStd(name_));
    auto* options = new QHBoxLayout(group_);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(14);
    sites_ = new ModelRadioButton();
    sites_->setObjectName(QStringLiteral("WebMonitoringSitesOption"));
    // Each row's pair is exclusive through the model, not through Qt: neither button changes itself.
    sites_->setAutoExclusive(false);
    auto* sitesPair = new QHBoxLayout();
    sitesPair->setSpacing(6);
    sitesPair->addWidget(sites_, 0, Qt::AlignVCenter);
    sitesPair->addWidget(new OptionWords(sites_, QStringLiteral("Sites"),
                                         new PillBadge(QStringLiteral("RECOMMENDED"), &VantorPalette::accent,
                                                       &VantorPalette::accentSoft)),
                         0, Qt::AlignVCenter);
    options->addLayout(sitesPair);
    off_ = new ModelRadioButton();
    off_->setObjectName(QStringLiteral("WebMonitoringOffOption"));
    off_->setAutoExclusive(false);
    auto* offPair = new QHBoxLayout();
    offPair->setSpacing(6);
    offPair->addWidget(off_, 0, Qt::AlignVCenter);
    offPair->addWidget(new OptionWords(off_, QStringLiteral("Off")), 0, Qt::AlignVCenter);
    options->addLayout(offPair);
    line->addWidget(group_, 0, Qt::AlignVCenter);
    outer->addLayout(line);
    divider_ = new GroupedRowDivider(14);
    outer->addWidget(divider_);

    // The row is found again by name when it is chosen: the model's own record of the account
    // goes with the choice, not a copy made when the row was.
    auto choose = [this, &model](std::string_view level) {
        for (const auto& account : model.selectedChildAccounts()) {
            if (account.name == name_) {
                model.setWebMonitoringLevel(level, account);
                return;
            }
        }
    };
    connect(sites_, &QAbstractButton::clicked, this, [choose] { choose(Level::sites); });
    connect(off_, &QAbstractButton::clicked, this, [choose] { choose(Level::off); });
}

void WebMonitoringRow::showLevel(std::string_view level) {
    sites_->setChecked(level == Level::sites);
    off_->setChecked(level == Level::off);
}

void WebMonitoringRow::setDividerShown(bool shown) { divider_->setVisible(shown); }

std::string WebMonitoringRow::selectedLevel() const {
    if (sites_->isChecked()) return std::string(Level::sites);
    if (off_->isChecked()) return std::string(Level::off);
    return {};
}

WebMonitoringStepView::WebMonitoringStepView(ScreenContext context, QWidget* parent)
    : QWidget(parent), model_(context.model) {
    setObjectName(QStringLiteral("WebMonitoringStepView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(new StepHeading("globe", std::nullopt, QStringLiteral("Step 4: Web monitoring"),
                                      QStringLiteral("Choose what you see about the sites each child visits. You can "
                                                     "change this any time.")));

    auto* card = new GroupedRowCard();
    auto* rowsHolder = new QWidget();
    rowsLayout_ = new QVBoxLayout(rowsHolder);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    emptyText_ = new DesignLabel(QStringLiteral("No child accounts selected yet. Go back to Step 3 to pick child accounts."),
                                 TextMarkup::plain, designFont(13), &VantorPalette::muted);
    emptyText_->setWordWrap(true);
    emptyText_->setContentsMargins(14, 14, 14, 14);
    rowsLayout_->addWidget(emptyText_);
    card->content()->addWidget(rowsHolder);
    column->addWidget(card);

    saveErrorSlot_ = new BarSlot();
    column->addWidget(saveErrorSlot_);

    auto* legend = new QVBoxLayout();
    legend->setSpacing(4);
    for (const QString& text : {QStringLiteral("**Sites:** see which sites they use and for how long."),
                                QStringLiteral("**Off:** no site list. Your site blocks and limits still work.")}) {
        auto* line = new DesignLabel(text, TextMarkup::emphasis, designFont(13), &VantorPalette::muted);
        line->setWordWrap(true);
        legend->addWidget(line);
    }
    column->addLayout(legend);
    column->addStretch(1);

    showChildren();
    showSaveError();
    observeWhileAlive(model_.accounts, this, [this](const auto&) { showChildren(); });
    observeWhileAlive(model_.safeguards, this, [this](const auto&) { showChildren(); });
    observeWhileAlive(model_.directSaveError, this, [this](const auto&) { showSaveError(); });
}

WebMonitoringRow* WebMonitoringStepView::row(const std::string& name) const {
    const auto found = std::ranges::find(rows_, name, &WebMonitoringRow::name);
    return found == rows_.end() ? nullptr : *found;
}

InfoBarView* WebMonitoringStepView::saveErrorBar() const { return saveErrorSlot_->bar(); }

void WebMonitoringStepView::showChildren() {
    const auto children = model_.selectedChildAccounts();
    const bool sameRows = std::ranges::equal(children, rows_, [](const AccountSnapshot& child, const WebMonitoringRow* row) {
        return child.name == row->name() && child.uid == row->uid();
    });
    if (!sameRows) {
        for (WebMonitoringRow* row : rows_) {
            row->hide();
            row->deleteLater();
        }
        rows_.clear();
        for (const auto& child : children) {
            auto* row = new WebMonitoringRow(model_, child.name, child.uid);
            rowsLayout_->addWidget(row);
            rows_.push_back(row);
        }
        for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setDividerShown(i + 1 < rows_.size());
        emptyText_->setVisible(rows_.empty());
    }
    const auto& configuration = model_.safeguards();
    for (WebMonitoringRow* row : rows_) row->showLevel(configuration.webMonitoringLevel(std::to_string(row->uid())));
}

void WebMonitoringStepView::showSaveError() { showSaveFailure(*saveErrorSlot_, model_.directSaveError()); }

}  // namespace norvale::app
