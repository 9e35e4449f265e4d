#pragma once
// Stands in for a gate, step or page that the app does not have yet: the app's icon and the view's
// title on the page colour.
// Its object name is the name of the view it stands for, so a test can tell which one is shown.

#include <QString>
#include <QWidget>

namespace norvale::app {

class PlaceholderView final : public QWidget {
    Q_OBJECT

public:
    // `viewName` is the missing view's name ("OverviewView"); `title` is what the parent reads.
    PlaceholderView(const QString& viewName, const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace norvale::app
