#pragma once
// Wizard step 1, the hand-off: shows the page of the model's hand-off substep (whose account this
// is, who the parent is, signing in as the parent) and swaps it as soon as the substep changes.
// Every page is made afresh, so returning to one starts it from its first values.

#include <QWidget>

#include "shell/shell_routes.hpp"

namespace norvale::app {

class ParentHandoffStepContainerView final : public QWidget {
    Q_OBJECT

public:
    explicit ParentHandoffStepContainerView(ScreenContext context, QWidget* parent = nullptr);

    // The page shown now.
    QWidget* page() const { return page_; }

private:
    void showPage();

    ScreenContext context_;
    QWidget* page_ = nullptr;
};

}  // namespace norvale::app
