#include "handoff/parent_handoff_step_container_view.hpp"

#include <QVBoxLayout>

#include "handoff/whos_parent_step_view.hpp"
#include "handoff/whose_account_step_view.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"

namespace norvale::app {

ParentHandoffStepContainerView::ParentHandoffStepContainerView(ScreenContext context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("ParentHandoffStepContainerView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    showPage();
    observeWhileAlive(context_.model.parentHandoffSubstep, this, [this](ParentHandoffSubstep) { showPage(); });
}

void ParentHandoffStepContainerView::showPage() {
    // Later, not now: the change usually comes from a click inside the page being replaced.
    if (page_ != nullptr) {
        page_->hide();
        page_->deleteLater();
    }
    switch (context_.model.parentHandoffSubstep()) {
        case ParentHandoffSubstep::whoseAccount: page_ = new WhoseAccountStepView(context_.model); break;
        case ParentHandoffSubstep::whosParent: page_ = new WhosParentStepView(context_.model); break;
        case ParentHandoffSubstep::signInAsParent: page_ = makeSignInAsParentStep(context_); break;
    }
    layout()->addWidget(page_);
}

}  // namespace norvale::app
