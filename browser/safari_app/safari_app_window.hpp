#pragma once
// The container app's one window: what the supervision asks of the user, whether Safari has the
// web-filter extension switched on, and a button to Safari's settings for it. The state is asked
// for when the window is built and every time the application becomes active again; answers may
// come from any thread and are shown on the window's thread, the latest answer last.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>
#include <string>

#include "safari_app/safari_extension_services.hpp"

namespace norvale::browser {

class SafariAppWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* extensionBundleIdentifier = "com.norvale.lumisk.safari.extension";

    static constexpr const char* titleText = "Norvale Lumisk";
    static constexpr const char* headingText = "Norvale Lumisk for Safari";
    static constexpr const char* explanationText =
        "This device is supervised by Norvale Vantor. Turn on the Norvale Web Safety extension in Safari, allow it "
        "on every website, and allow it in Private Browsing.";
    static constexpr const char* buttonText = "Open Safari Extension Settings";
    static constexpr const char* checkingText = "Checking Safari\u2026";

    // The status line for a state answer, and for a failed opening of the settings.
    static QString stateText(std::optional<bool> enabled, const std::optional<std::string>& error);
    static QString openFailedText(const std::string& error);

    // Builds the window and asks for the state; `services` must outlive the window.
    explicit SafariAppWindow(SafariExtensionServices& services, QWidget* parent = nullptr);

    QString statusText() const { return status_->text(); }
    QPushButton* settingsButton() const { return button_; }

public slots:
    // Asks Safari for the extension's state again.
    void refreshState();
    // Asks Safari to show its settings for the extension (the button's action).
    void openSettings();

private:
    // Shows `text` on `window` from any thread, on the application's thread.
    static void showStatus(QPointer<SafariAppWindow> window, QString text);

    SafariExtensionServices& services_;
    QLabel* status_ = nullptr;
    QPushButton* button_ = nullptr;
};

// Connects the application's return to the front to the window's refresh. The application quits
// when its last window closes (Qt's default), which the caller must not switch off.
void refreshWhenActivated(SafariAppWindow& window);

}  // namespace norvale::browser
