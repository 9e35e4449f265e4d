#pragma once
// The status window: 780 x 540, never smaller than 720 x 480, titled "Norvale", drawn without an
// opaque background so the glass look can show through. Closing it only hides it. Its content is
// the status view over the agent model.

#include <QWidget>

#include "windows/status_view.hpp"

namespace norvale::agent {

class StatusWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize contentSize{780, 540};
    static constexpr QSize minimumContentSize{720, 480};

    // `model` and everything `services` refers to must outlive the window.
    StatusWindow(AppModel& model, StatusViewServices services, QWidget* parent = nullptr);

    // Shows the window, restoring it when minimised, and brings it to the front.
    void bringForward();

    StatusView& view() const { return *view_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    StatusView* view_ = nullptr;
};

}  // namespace norvale::agent
