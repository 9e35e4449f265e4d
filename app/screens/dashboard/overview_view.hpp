#pragma once
// The dashboard's Overview page: the installation's state in four lines (daemon loaded, daemon
// binary, companion socket, agent) from the latest health report, and a Refresh button that asks
// the model for a new one.

#include <QPushButton>
#include <QWidget>

#include <array>

namespace norvale::app {

class AppModel;
class StatusRow;

class OverviewView final : public QWidget {
    Q_OBJECT

public:
    explicit OverviewView(AppModel& model, QWidget* parent = nullptr);

    QPushButton* refreshButton() const { return refresh_; }
    // The four lines, top to bottom.
    const std::array<StatusRow*, 4>& rows() const { return rows_; }

private:
    void showReport();

    AppModel& model_;
    QPushButton* refresh_;
    std::array<StatusRow*, 4> rows_{};
};

}  // namespace norvale::app
