#pragma once
// The wizard's first step: the app's icon and name, one paragraph on what the guide does, and three
// tiles of what the parent gets. It has no controls of its own (the frame's Next Step moves on) and
// changes nothing in the model.

#include <QString>
#include <QWidget>

#include <string>

#include "design/cards.hpp"

namespace norvale::app {

class AppModel;

// One of the welcome step's tiles: a symbol on a soft accent square, a heading and one sentence.
class WelcomeFeatureTile final : public QWidget {
    Q_OBJECT

public:
    WelcomeFeatureTile(std::string icon, const QString& title, const QString& detail, QWidget* parent = nullptr);

    const std::string& icon() const { return icon_; }
    WizardCard* card() const { return card_; }

private:
    std::string icon_;
    WizardCard* card_;
};

class WelcomeStepView final : public QWidget {
    Q_OBJECT

public:
    explicit WelcomeStepView(AppModel& model, QWidget* parent = nullptr);

    // Left to right.
    const std::vector<WelcomeFeatureTile*>& tiles() const { return tiles_; }

private:
    std::vector<WelcomeFeatureTile*> tiles_;
};

}  // namespace norvale::app
