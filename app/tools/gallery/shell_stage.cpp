#include "gallery/shell_stage.hpp"

#include <QApplication>
#include <QLayout>
#include <QThreadPool>

#include "gallery/gallery.hpp"
#include "shell/shell_view.hpp"
#include "still_model.hpp"

namespace norvale::app::gallery {

namespace {

MacSystemReaders dressed(const std::function<void(MacSystemReaders&)>& machine, std::uint32_t uid) {
    MacSystemReaders readers = still::madeUpMachine(uid);
    if (machine) machine(readers);
    return readers;
}

}  // namespace

ShellStage::ShellStage(const std::function<void(MacSystemReaders&)>& machine, std::uint32_t uid, std::uint32_t firstPersonUid)
    : still_(std::make_unique<still::StillModel>(dressed(machine, uid), firstPersonUid)) {
    setAttribute(Qt::WA_DontShowOnScreen);
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
}

ShellStage::~ShellStage() {
    // The shell and its pages go before the model they show.
    delete shell_;
    settle();
}

AppModel& ShellStage::model() { return still_->model(); }

ScreenContext ShellStage::context() { return still_->context(); }

ShellView& ShellStage::shell() {
    if (shell_ == nullptr) {
        const ScreenContext made = context();
        shell_ = new ShellView(made.model, made.workspace);
        layout()->addWidget(shell_);
        resize(ShellView::openingSize);
        show();
        settle();
    }
    return *shell_;
}

ShellView& ShellStage::openSetupStep(int step) {
    model().startupRoute = contracts::MacSetupStartupRoute{contracts::MacSetupStartupRoute::Kind::wizard, std::nullopt};
    model().setSetupOpen(true);
    model().setSetupStep(step);
    return shell();
}

ShellView& ShellStage::openDashboard(NavigationItem page) {
    model().startupRoute = contracts::MacSetupStartupRoute{contracts::MacSetupStartupRoute::Kind::home, std::nullopt};
    model().setSetupOpen(false);
    ShellView& view = shell();
    view.select(page);
    settle();
    return view;
}

void ShellStage::showInPageArea(QWidget* page) {
    ShellView& view = openSetupStep(0);
    view.page()->hide();
    view.pageArea()->layout()->addWidget(page);
    settle();
}

void ShellStage::settle() {
    QThreadPool::globalInstance()->waitForDone();
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

}  // namespace norvale::app::gallery
