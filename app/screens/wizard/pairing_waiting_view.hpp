#pragma once
// The card shown while the computer waits for the parent to approve it on the web site or the
// phone: a title, what to do, the wait's notice, and the buttons to check again or give up and type
// another code. It shows the wait screen it was made with; its owner makes a new one when the
// model's wait screen changes.

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "model/pairing_wait_screen.hpp"

namespace norvale::app {

class AppModel;

class PairingWaitingView final : public QWidget {
    Q_OBJECT

public:
    PairingWaitingView(AppModel& model, PairingWaitScreen screen, QWidget* parent = nullptr);

    const PairingWaitScreen& screen() const { return screen_; }
    // None when the notice is empty.
    QWidget* statusRow() const { return statusRow_; }
    QLabel* notice() const { return notice_; }
    // None unless a check is running.
    QWidget* progress() const { return progress_; }
    // "Check again" or "Keep waiting"; none while a check runs.
    QPushButton* checkAgainButton() const { return checkAgain_; }
    QPushButton* useAnotherCodeButton() const { return useAnotherCode_; }
    // None while a check runs.
    QLabel* administratorNote() const { return administratorNote_; }

private:
    PairingWaitScreen screen_;
    QWidget* statusRow_ = nullptr;
    QLabel* notice_ = nullptr;
    QWidget* progress_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
    QPushButton* useAnotherCode_ = nullptr;
    QLabel* administratorNote_ = nullptr;
};

// The desktop's own colours that this card uses instead of the setup palette.
QColor primaryLabelColor();
QColor secondaryLabelColor();
QColor systemOrange();

}  // namespace norvale::app
