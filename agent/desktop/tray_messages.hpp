#pragma once
// The tray icon's own message bubble, where a desktop has a tray but no notification service.

#include <string>

namespace norvale::agent {

class TrayMessages {
public:
    virtual ~TrayMessages() = default;
    // True when a tray that can show messages is there now.
    virtual bool canShowMessages() const = 0;
    virtual void showMessage(const std::string& title, const std::string& body, bool isUrgent) = 0;
};

}  // namespace norvale::agent
