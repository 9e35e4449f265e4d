#pragma once
// The sidebar's "Setup Guide" page: the welcome-back recap while the model asks for it, the setup
// wizard otherwise; it changes over as soon as the model changes its mind.

#include <QWidget>

#include <functional>

#include "shell/shell_routes.hpp"

namespace norvale::app {

class SetupGuidePage final : public QWidget {
    Q_OBJECT

public:
    SetupGuidePage(ScreenContext context, std::function<void()> onFinish, QWidget* parent = nullptr);

    // The recap or the wizard, whichever is shown.
    QWidget* content() const { return content_; }

private:
    void showContent();

    ScreenContext context_;
    std::function<void()> onFinish_;
    QWidget* content_ = nullptr;
};

}  // namespace norvale::app
