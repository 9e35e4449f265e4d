#include "wizard/setup_wizard_view.hpp"

#include <QHBoxLayout>
#include <QLayoutItem>
#include <QVBoxLayout>

#include "design/buttons.hpp"
#include "design/fonts.hpp"
#include "design/setup_shell.hpp"
#include "design/step_progress_bar.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "shell/show_watcher.hpp"

namespace norvale::app {

namespace {

constexpr int pairStep = 2;
constexpr int handoffStep = 1;
constexpr int skippableStep = 5;
constexpr int lastNextStep = 7;

// Takes every item out of `layout`; widgets go later, as a click on one of them may be what
// brought this about.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

}  // namespace

SetupWizardView::SetupWizardView(ScreenContext context, std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent), context_(context), onFinish_(std::move(onFinish)) {
    setObjectName(QStringLiteral("SetupWizardView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    showStep();

    AppModel& model = context_.model;
    observeStepWhileAlive(model, this, [this](int) { showStep(); });
    observeWhileAlive(model.safeguards, this, [this](const auto&) { fillFooter(); });
    observeWhileAlive(model.resumedFromParentHandoff, this, [this](bool) { fillFooter(); });
    new ShowWatcher(this, [&model] { model.refreshHealth(); });
}

bool SetupWizardView::canShowBack(int step, bool resumedFromParentHandoff, bool isPaired) {
    if (step < 1) return false;
    if (resumedFromParentHandoff && step < 3) return false;
    if (resumedFromParentHandoff && isPaired && step == 3) return false;
    return true;
}

bool SetupWizardView::canShowBack() const {
    const AppModel& model = context_.model;
    return canShowBack(model.setupStep(), model.resumedFromParentHandoff(), model.isPaired());
}

void SetupWizardView::moveTo(int step) { context_.model.setSetupStep(step); }

void SetupWizardView::showStep() {
    if (shown_ != nullptr) {
        shown_->hide();
        shown_->deleteLater();
    }
    frame_ = nullptr;
    progress_ = nullptr;
    back_ = primary_ = goToPairing_ = nullptr;
    hint_ = nullptr;

    const int step = context_.model.setupStep();
    stepView_ = makeStepView(step, context_, onFinish_);
    if (step == handoffStep) {
        shown_ = stepView_;
    } else {
        frame_ = new SetupShell(680, SetupShell::Header::shown);
        if (step >= 1) {
            progress_ = new StepProgressBar(step, totalSteps);
            frame_->header()->addWidget(progress_);
        }
        frame_->content()->addWidget(stepView_);
        shown_ = frame_;
        fillFooter();
    }
    layout()->addWidget(shown_);
}

void SetupWizardView::fillFooter() {
    if (frame_ == nullptr) return;
    clearLayout(frame_->footer());
    back_ = primary_ = goToPairing_ = nullptr;
    hint_ = nullptr;

    const AppModel& model = context_.model;
    const int step = model.setupStep();
    const bool paired = model.isPaired();
    QHBoxLayout* footer = frame_->footer();

    if (canShowBack()) {
        back_ = new VantorButton(QStringLiteral("Back"), VantorSecondaryButtonStyle{});
        setAccessibilityIdentifier(back_, QStringLiteral("SetupBackButton"));
        connect(back_, &VantorButton::clicked, this, [this] { moveTo(context_.model.setupStep() - 1); });
        footer->addWidget(back_);
    }

    if (!paired && (step == pairStep || step == 8)) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        hint_ = new DesignLabel(QStringLiteral("Pair this Mac to finish setup. Your phone can't control it until then."),
                                TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
        // Two lines in a window of the opening size; in a narrower one it takes the lines it needs
        // (the footer grows) rather than lose its end.
        hint_->setWordWrap(true);
        row->addWidget(hint_, 1, Qt::AlignVCenter);
        if (step != pairStep) {
            goToPairing_ = new VantorButton(QStringLiteral("Go to Pairing"), VantorSecondaryButtonStyle{.compact = true});
            connect(goToPairing_, &VantorButton::clicked, this, [this] { moveTo(pairStep); });
            row->addWidget(goToPairing_, 0, Qt::AlignVCenter);
        }
        footer->addLayout(row, 1);
    } else if (step == skippableStep) {
        hint_ = new DesignLabel(QStringLiteral("You can skip this step and come back from the Setup Guide."),
                                TextMarkup::plain, designFont(12.5), &VantorPalette::faint);
        footer->addWidget(hint_);
    }

    footer->addStretch();
    if (step <= lastNextStep) {
        primary_ = new VantorButton(QStringLiteral("Next Step"), VantorPrimaryButtonStyle{});
        setAccessibilityIdentifier(primary_, QStringLiteral("SetupNextButton"));
        primary_->setEnabled(!(step == pairStep && !paired));
        connect(primary_, &VantorButton::clicked, this, [this] { moveTo(context_.model.setupStep() + 1); });
    } else {
        primary_ = new VantorButton(QStringLiteral("Finish Setup"), VantorPrimaryButtonStyle{});
        setAccessibilityIdentifier(primary_, QStringLiteral("SetupFinishButton"));
        primary_->setEnabled(paired);
        connect(primary_, &VantorButton::clicked, this, [this] {
            if (onFinish_) onFinish_();
        });
    }
    footer->addWidget(primary_);
}

}  // namespace norvale::app
