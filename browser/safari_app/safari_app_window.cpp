#include "safari_app/safari_app_window.hpp"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

namespace norvale::browser {

QString SafariAppWindow::stateText(std::optional<bool> enabled, const std::optional<std::string>& error) {
    if (enabled) {
        return *enabled ? QStringLiteral("The extension is ON in Safari.")
                        : QStringLiteral("The extension is OFF in Safari.");
    }
    return QStringLiteral("Safari has not registered the extension yet (") +
           QString::fromStdString(error.value_or("unknown")) + QStringLiteral(").");
}

QString SafariAppWindow::openFailedText(const std::string& error) {
    return QStringLiteral("Could not open Safari settings: ") + QString::fromStdString(error);
}

SafariAppWindow::SafariAppWindow(SafariExtensionServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
    auto* heading = new QLabel(QString::fromUtf8(headingText), this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSize(15);
    heading->setFont(bold);

    auto* explanation = new QLabel(QString::fromUtf8(explanationText), this);
    explanation->setWordWrap(true);

    status_ = new QLabel(QString::fromUtf8(checkingText), this);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    button_ = new QPushButton(QString::fromUtf8(buttonText), this);
    connect(button_, &QPushButton::clicked, this, &SafariAppWindow::openSettings);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QWidget* item : {static_cast<QWidget*>(heading), static_cast<QWidget*>(explanation),
                          static_cast<QWidget*>(status_), static_cast<QWidget*>(button_)}) {
        stack->addWidget(item, 0, Qt::AlignLeft);
    }

    setWindowTitle(QString::fromUtf8(titleText));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    setFixedSize(440, 200);
    setAttribute(Qt::WA_DeleteOnClose, false);

    refreshState();
}

void SafariAppWindow::refreshState() {
    QPointer<SafariAppWindow> self(this);
    services_.getStateOfExtension(extensionBundleIdentifier,
                                  [self](std::optional<bool> enabled, std::optional<std::string> error) {
                                      showStatus(self, stateText(enabled, error));
                                  });
}

void SafariAppWindow::openSettings() {
    QPointer<SafariAppWindow> self(this);
    services_.showSettingsForExtension(extensionBundleIdentifier, [self](std::optional<std::string> error) {
        // An opened page changes nothing here.
        if (error) showStatus(self, openFailedText(*error));
    });
}

void SafariAppWindow::showStatus(QPointer<SafariAppWindow> window, QString text) {
    // Queued on the application's thread even from there, so answers show in the order they came;
    // a window closed meanwhile is left alone.
    QMetaObject::invokeMethod(
        qApp, [window, text = std::move(text)] {
            if (window) window->status_->setText(text);
        },
        Qt::QueuedConnection);
}

void refreshWhenActivated(SafariAppWindow& window) {
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &window, [&window](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) window.refreshState();
    });
}

}  // namespace norvale::browser
