#pragma once
// The agent's tray icon with its menu, and its message bubble for desktops that have a tray but no
// notification service; a click on the bubble opens the status window as a click on a banner does.
// Without a tray the agent runs all the same.

#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include "desktop/tray_messages.hpp"

namespace norvale::agent {

class SystemTray final : public TrayMessages {
public:
    SystemTray();
    ~SystemTray() override;

    // True when the desktop has a tray to put the icon in.
    bool available() const { return available_; }
    // The menu behind the icon (filled by the menu content).
    QMenu& menu() { return *menu_; }
    // Shows the icon when there is a tray.
    void show();
    // What a click on the message bubble does.
    void onMessageClicked(std::function<void()> action);

    bool canShowMessages() const override;
    void showMessage(const std::string& title, const std::string& body, bool isUrgent) override;

private:
    bool available_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace norvale::agent
