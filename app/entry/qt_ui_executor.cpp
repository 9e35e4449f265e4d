#include "qt_ui_executor.hpp"

#include <QMetaObject>

namespace norvale::app {

void QtUiExecutor::post(std::function<void()> task) {
    QMetaObject::invokeMethod(&receiver_, std::move(task), Qt::QueuedConnection);
}

}  // namespace norvale::app
