#pragma once
// The lock overlay's window: black, frameless and always on top, covering a whole screen, with a lock
// icon, the large message ("Time is up." when there is none) and "This device is locked.".

#include <QWidget>
#include <string>

class QLabel;

namespace norvale::agent {

class DeviceLockOverlayView final : public QWidget {
    Q_OBJECT
public:
    DeviceLockOverlayView();

    void setMessage(const std::string& message);

    // The large line: the message, or "Time is up." when it is empty (blanks are shown as they are).
    static QString primaryMessage(const std::string& message);

    QString primaryText() const;
    QString secondaryText() const;

private:
    QLabel* primary_;
    QLabel* secondary_;
};

}  // namespace norvale::agent
