#pragma once
// A place in a step's column for at most one information bar. Empty, it is hidden and takes no
// room, so the column's spacing is not doubled. A bar that is replaced goes later, not at once:
// the change may come from a click on a button inside it.

#include <QWidget>

#include <string>

namespace norvale::app {

class InfoBarView;

class BarSlot final : public QWidget {
    Q_OBJECT

public:
    explicit BarSlot(QWidget* parent = nullptr);

    // Shows `bar` (owned from here on) in place of the one shown; none empties the slot.
    void showBar(InfoBarView* bar);
    InfoBarView* bar() const { return bar_; }

private:
    InfoBarView* bar_ = nullptr;
};

// Shows the model's message of a save that kept nothing as an error bar titled with it, or empties
// the slot when the message is empty; a bar already showing that message stays as it is.
void showSaveFailure(BarSlot& slot, const std::string& failure);

}  // namespace norvale::app
