#include "wizard/time_and_zone_step_view.hpp"

#include <QHBoxLayout>
#include <QLocale>
#include <QTimeZone>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "norvale/platform/time_zone.hpp"
#include "shell/model_observation.hpp"
#include "wizard/bar_slot.hpp"
#include "wizard/grouped_row_divider.hpp"

namespace norvale::app {

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

DesignLabel* caption(const QString& text) {
    return new DesignLabel(text, TextMarkup::plain, designFont(11, QFont::Bold), &VantorPalette::faint);
}

}  // namespace

std::string TimeAndZoneStepView::currentZone() { return platform::currentTimeZoneIdentifier(); }

std::string TimeAndZoneStepView::userLocale() { return QLocale::system().name().toStdString(); }

QString TimeAndZoneStepView::localTimeText(std::chrono::system_clock::time_point moment, const std::string& zone,
                                           const std::string& locale) {
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, icu::Locale(locale.c_str())));
    if (!format) return {};
    // A zone ICU does not know formats as GMT, which is still a readable time.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(milliseconds), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

QString TimeAndZoneStepView::zoneLineText(const std::string& zone, const std::string& locale) {
    const QTimeZone timeZone(QByteArray::fromStdString(zone));
    const QString name = timeZone.isValid()
                             ? timeZone.displayName(QTimeZone::StandardTime, QTimeZone::LongName, QLocale(fromStd(locale)))
                             : QString();
    return fromStd(zone) + QStringLiteral(" (") + name + QStringLiteral(")");
}

TimeAndZoneStepView::TimeAndZoneStepView(AppModel& model, QWidget* parent)
    : TimeAndZoneStepView(model, LocalFacts{}, parent) {}

TimeAndZoneStepView::TimeAndZoneStepView(AppModel& model, LocalFacts facts, QWidget* parent)
    : QWidget(parent), model_(model), facts_(std::move(facts)) {
    setObjectName(QStringLiteral("TimeAndZoneStepView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(new StepHeading("clock.fill", std::nullopt, QStringLiteral("Step 6: Confirm Time and Timezone"),
                                      QStringLiteral("Family schedules depend on correct system time. Vantor can correct "
                                                     "clock changes with trusted online time and restore the selected "
                                                     "macOS timezone.")));

    auto* card = new WizardCard(16, 12, false);
    auto* factsRow = new QHBoxLayout();
    factsRow->setSpacing(20);
    auto* left = new QVBoxLayout();
    left->setSpacing(3);
    left->addWidget(caption(QStringLiteral("CURRENT LOCAL TIME")));
    localTime_ = new DesignLabel(QString(), TextMarkup::plain, designFont(14, QFont::Medium), &VantorPalette::ink);
    left->addWidget(localTime_);
    zoneLine_ = new DesignLabel(QString(), TextMarkup::plain, designFont(12), &VantorPalette::muted);
    zoneLine_->setWordWrap(true);
    left->addWidget(zoneLine_);
    factsRow->addLayout(left, 1);
    auto* rightHolder = new QWidget();
    rightHolder->setMaximumWidth(220);
    auto* right = new QVBoxLayout(rightHolder);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(3);
    right->addWidget(caption(QStringLiteral("APPROVED TIMEZONE")));
    approvedZone_ = new DesignLabel(QString(), TextMarkup::plain, designFont(14, QFont::DemiBold), &VantorPalette::accent);
    right->addWidget(approvedZone_);
    right->addStretch(1);
    factsRow->addWidget(rightHolder, 0, Qt::AlignTop);
    card->content()->addLayout(factsRow);
    card->content()->addWidget(new GroupedRowDivider(0));

    auto* controls = new QHBoxLayout();
    controls->setSpacing(12);
    picker_ = new QComboBox();
    picker_->setObjectName(QStringLiteral("TimezonePicker"));
    picker_->setToolTip(QStringLiteral("Select timezone"));
    setAccessibilityLabel(picker_, QStringLiteral("Select timezone"));
    picker_->setMaximumWidth(320);
    for (const std::string_view zone : availableTimezones) picker_->addItem(QString::fromUtf8(zone.data(), static_cast<qsizetype>(zone.size())));
    controls->addWidget(picker_, 1, Qt::AlignVCenter);
    controls->addStretch(1);
    updateButton_ = new VantorButton(QStringLiteral("Update timezone"), VantorSecondaryButtonStyle{.compact = true});
    updateButton_->setObjectName(QStringLiteral("UpdateTimezoneButton"));
    controls->addWidget(updateButton_, 0, Qt::AlignVCenter);
    card->content()->addLayout(controls);
    successSlot_ = new BarSlot();
    card->content()->addWidget(successSlot_);
    column->addWidget(card);
    saveErrorSlot_ = new BarSlot();
    column->addWidget(saveErrorSlot_);
    column->addStretch(1);

    // Opens on the model's zone; the computer's own only while the model has none.
    setSelectedTimezone(model_.selectedTimeZoneId().empty() ? facts_.zone : model_.selectedTimeZoneId());
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { setSelectedTimezone(std::string(availableTimezones[static_cast<std::size_t>(index)])); });
    connect(updateButton_, &QAbstractButton::clicked, this, [this] { model_.updateTimezone(selectedTimezone_); });

    showFacts();
    showOutcome();
    observeWhileAlive(model_.selectedTimeZoneId, this, [this](const auto&) { showFacts(); });
    observeWhileAlive(model_.timeZoneSuccess, this, [this](bool) {
        showFacts();
        showOutcome();
    });
    observeWhileAlive(model_.directSaveError, this, [this](const auto&) {
        showFacts();
        showOutcome();
    });
}

InfoBarView* TimeAndZoneStepView::successBar() const { return successSlot_->bar(); }
InfoBarView* TimeAndZoneStepView::saveErrorBar() const { return saveErrorSlot_->bar(); }

void TimeAndZoneStepView::setSelectedTimezone(std::string identifier) {
    selectedTimezone_ = std::move(identifier);
    const auto found = std::ranges::find(availableTimezones, std::string_view(selectedTimezone_));
    // A zone outside the list matches no item: the picker shows none and the value stays as it is.
    picker_->setCurrentIndex(found == availableTimezones.end() ? -1 : static_cast<int>(found - availableTimezones.begin()));
}

void TimeAndZoneStepView::showFacts() {
    localTime_->setSourceText(localTimeText(facts_.now(), facts_.zone, facts_.locale));
    zoneLine_->setSourceText(zoneLineText(facts_.zone, facts_.locale));
    approvedZone_->setSourceText(fromStd(model_.selectedTimeZoneId()));
}

void TimeAndZoneStepView::showOutcome() {
    if (model_.timeZoneSuccess() != (successSlot_->bar() != nullptr)) {
        successSlot_->showBar(model_.timeZoneSuccess()
                                  ? new InfoBarView(InfoBarSeverity::success, QStringLiteral("Timezone updated"),
                                                    QStringLiteral("Vantor will enforce this timezone for family schedules."))
                                  : nullptr);
    }
    showSaveFailure(*saveErrorSlot_, model_.directSaveError());
}

}  // namespace norvale::app
