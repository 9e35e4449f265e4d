#include "shell/setup_guide_page.hpp"

#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "wizard/setup_wizard_view.hpp"

namespace norvale::app {

SetupGuidePage::SetupGuidePage(ScreenContext context, std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent), context_(context), onFinish_(std::move(onFinish)) {
    setObjectName(QStringLiteral("SetupGuidePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    showContent();
    observeWhileAlive(context_.model.showWelcomeBackRecap, this, [this](bool) { showContent(); });
}

void SetupGuidePage::showContent() {
    // The change may come from inside a click on the view being replaced, so it goes later.
    if (content_ != nullptr) {
        content_->hide();
        content_->deleteLater();
    }
    if (context_.model.showWelcomeBackRecap()) {
        content_ = makeWelcomeBackRecap(context_);
    } else {
        content_ = new SetupWizardView(context_, onFinish_);
    }
    layout()->addWidget(content_);
}

}  // namespace norvale::app
