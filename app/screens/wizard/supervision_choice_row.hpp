#pragma once
// The top row of a supervision choice card: the card's symbol on a soft accent tile, the title
// (with an optional badge) over a description, and the turn-on button at the end.

#include <QString>
#include <QWidget>

#include <string>

#include "design/buttons.hpp"

namespace norvale::app {

class AppModel;
class DesignLabel;

// What a run-busy model means for both turn-on buttons: an activation under way, or a Maximum
// run that has not finished.
bool supervisionRunBusy(const AppModel& model);

class SupervisionChoiceRow final : public QWidget {
    Q_OBJECT

public:
    // `badge`, when given, follows the title and is owned by the row. The button's accessible
    // name is its title and its object name `identifier`.
    SupervisionChoiceRow(std::string symbol, const QString& title, QWidget* badge, const QString& description,
                         const QString& buttonTitle, VantorButtonStyle buttonStyle, const QString& identifier,
                         QWidget* parent = nullptr);

    DesignLabel* title() const { return title_; }
    DesignLabel* description() const { return description_; }
    VantorButton* button() const { return button_; }

private:
    DesignLabel* title_;
    DesignLabel* description_;
    VantorButton* button_;
};

}  // namespace norvale::app
