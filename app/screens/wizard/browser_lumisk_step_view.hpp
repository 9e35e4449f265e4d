#pragma once
// The wizard's browser step: the parent installs the policy file that adds the filtering extension
// to Chrome and Brave for everyone on the computer. The step shows whether it is in force, opens the
// file for approval, and asks again on the click and whenever the app becomes active again (the
// parent comes back from approving it); never on a timer.

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>

#include "shell/shell_routes.hpp"

namespace norvale::app {

class DesignLabel;
class SymbolView;
class UrlOpener;
class VantorButton;
class Workspace;

// Tells when the application becomes the active one again. The application's own instance follows
// Qt's application state; tests make one of their own and emit it.
class AppActivation final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Wired to QGuiApplication::applicationStateChanged; made on first use, after the application.
    static AppActivation& application();

signals:
    void becameActive();
};

class BrowserLumiskStepView final : public QWidget {
    Q_OBJECT

public:
    struct Uses {
        // Whether the policy file is in force (the model's reader of Chrome's managed policies).
        std::function<bool()> isInstalled;
        // Where the policy file is handed to be approved; must outlive the step.
        Workspace& workspace;
        AppActivation& activation = AppActivation::application();
    };

    // How the wizard makes the step: the model's reader, the workspace, the application's activation.
    static BrowserLumiskStepView* make(ScreenContext context);

    explicit BrowserLumiskStepView(Uses uses, QWidget* parent = nullptr);
    ~BrowserLumiskStepView() override;

    bool installed() const { return installed_; }
    DesignLabel* statusText() const { return statusText_; }
    SymbolView* statusSymbol() const { return statusSymbol_; }
    VantorButton* addButton() const { return addButton_; }

private:
    void recheck();
    void showStatus();

    Uses uses_;
    std::unique_ptr<UrlOpener> opener_;  // the workspace, as the policy file's opener wants it
    bool installed_;
    QWidget* statusRow_;
    SymbolView* statusSymbol_ = nullptr;
    DesignLabel* statusText_ = nullptr;
    VantorButton* addButton_;
};

}  // namespace norvale::app
