#include "entry/system_tray.hpp"

#include <QPixmap>

#include "core/display_brand_icon.hpp"

namespace norvale::agent {

SystemTray::SystemTray()
    : available_(QSystemTrayIcon::isSystemTrayAvailable()),
      menu_(std::make_unique<QMenu>()),
      icon_(std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(BrandIcon::menuBarImage())))) {
    icon_->setToolTip(QStringLiteral("Norvale"));
    icon_->setContextMenu(menu_.get());
}

SystemTray::~SystemTray() {
    icon_->hide();
}

void SystemTray::show() {
    if (available_) icon_->show();
}

void SystemTray::onMessageClicked(std::function<void()> action) {
    QObject::connect(icon_.get(), &QSystemTrayIcon::messageClicked, icon_.get(), std::move(action));
}

bool SystemTray::canShowMessages() const {
    return available_ && icon_->isVisible() && QSystemTrayIcon::supportsMessages();
}

void SystemTray::showMessage(const std::string& title, const std::string& body, bool isUrgent) {
    icon_->showMessage(QString::fromStdString(title), QString::fromStdString(body),
                       isUrgent ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

}  // namespace norvale::agent
