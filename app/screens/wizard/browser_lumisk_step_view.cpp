#include "wizard/browser_lumisk_step_view.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "design/appearance.hpp"
#include "design/badges.hpp"
#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/fonts.hpp"
#include "design/step_heading.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "model/browser_lumisk_profile.hpp"
#include "model/url_opener.hpp"
#include "shell/workspace.hpp"

namespace norvale::app {

namespace {

// The workspace as an opener of links that reports nothing back.
class WorkspaceOpener final : public UrlOpener {
public:
    explicit WorkspaceOpener(Workspace& workspace) : workspace_(workspace) {}
    void open(const std::string& url, Done done) override {
        workspace_.openUrl(url, [done = std::move(done)](bool) {
            if (done) done();
        });
    }

private:
    Workspace& workspace_;
};

constexpr const char* instructions[] = {
    "Click **Add Lumisk**. System Settings opens Device Management.",
    "Double-click **Norvale Lumisk for Chrome and Brave**, then click **Install**.",
    "Enter your Mac admin password. If Chrome or Brave is open, quit and reopen it.",
};

}  // namespace

AppActivation& AppActivation::application() {
    static AppActivation* shared = [] {
        auto* activation = new AppActivation(qGuiApp);
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, activation, [activation](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) emit activation->becameActive();
        });
        return activation;
    }();
    return *shared;
}

BrowserLumiskStepView* BrowserLumiskStepView::make(ScreenContext context) {
    return new BrowserLumiskStepView(Uses{.isInstalled = context.model.system().chromeLumiskInstalled,
                                          .workspace = context.workspace});
}

BrowserLumiskStepView::BrowserLumiskStepView(Uses uses, QWidget* parent)
    : QWidget(parent),
      uses_(std::move(uses)),
      opener_(std::make_unique<WorkspaceOpener>(uses_.workspace)),
      installed_(uses_.isInstalled()) {
    setObjectName(QStringLiteral("BrowserLumiskStepView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(new StepHeading("puzzlepiece.extension", std::nullopt,
                                      QStringLiteral("Step 5: Add Lumisk to Chrome and Brave"),
                                      QStringLiteral("Lumisk keeps browsing safe in Chrome and Brave too. One settings "
                                                     "profile adds it to both browsers for everyone on this Mac.")));

    auto* steps = new WizardCard(16, 10, false);
    int number = 1;
    for (const char* text : instructions) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        row->addWidget(new StepBadge(number++), 0, Qt::AlignTop);
        auto* words = new DesignLabel(QString::fromUtf8(text), TextMarkup::emphasis, designFont(13.5), &VantorPalette::ink);
        // Wrapped, never cut: each line takes the height its text needs.
        words->setWordWrap(true);
        row->addWidget(words, 1, Qt::AlignTop);
        steps->content()->addLayout(row);
    }
    column->addWidget(steps);

    auto* statusCard = new WizardCard(14, 0, false);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    statusRow_ = new QWidget();
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    row->addWidget(statusRow_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    addButton_ = new VantorButton(QStringLiteral("Add Lumisk"), VantorPrimaryButtonStyle{.compact = true}, nullptr, "plus.circle");
    addButton_->setObjectName(QStringLiteral("AddLumiskButton"));
    row->addWidget(addButton_, 0, Qt::AlignVCenter);
    statusCard->content()->addLayout(row);
    column->addWidget(statusCard);
    column->addStretch(1);

    connect(addButton_, &QAbstractButton::clicked, this, [this] {
        // The report goes out on the beacon's own background sends; the step waits for nothing.
        if (AppModel* model = AppModel::current()) model->beacon().send({"a-lkb-open"});
        BrowserLumiskProfile::openForApproval(*opener_);
        recheck();
    });
    connect(&uses_.activation, &AppActivation::becameActive, this, &BrowserLumiskStepView::recheck);
    showStatus();
}

BrowserLumiskStepView::~BrowserLumiskStepView() = default;

void BrowserLumiskStepView::recheck() {
    const bool now = uses_.isInstalled();
    if (now == installed_ && statusText_ != nullptr) return;
    installed_ = now;
    showStatus();
}

void BrowserLumiskStepView::showStatus() {
    delete statusSymbol_;
    delete statusText_;
    if (installed_) {
        statusSymbol_ = new SymbolView("checkmark.circle.fill", 13.5, [] { return currentPalette().ok; });
        statusText_ = new DesignLabel(QStringLiteral("Installed"), TextMarkup::plain, designFont(13.5, QFont::DemiBold),
                                      &VantorPalette::ok);
    } else {
        statusSymbol_ = new SymbolView("circle", 13.5, [] { return currentPalette().muted; });
        statusText_ = new DesignLabel(QStringLiteral("Not added yet"), TextMarkup::plain, designFont(13.5, QFont::Medium),
                                      &VantorPalette::muted);
    }
    statusRow_->layout()->addWidget(statusSymbol_);
    statusRow_->layout()->addWidget(statusText_);
}

}  // namespace norvale::app
