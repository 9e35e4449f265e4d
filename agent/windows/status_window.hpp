#pragma once
// The status window's frame: 780 x 540, never smaller than 720 x 480, titled "Norvale", drawn
// without an opaque background so the glass look can show through. Closing it only hides it; its
// content is filled in by the status view.

#include <QWidget>

namespace norvale::agent {

class StatusWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize contentSize{780, 540};
    static constexpr QSize minimumContentSize{720, 480};

    explicit StatusWindow(QWidget* parent = nullptr);

    // Shows the window, restoring it when minimised, and brings it to the front.
    void bringForward();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace norvale::agent
