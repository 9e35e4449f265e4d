#include "core/display_locale.hpp"

#include <QDateTime>
#include <chrono>

namespace norvale::agent {

DisplayLocale DisplayLocale::system() { return DisplayLocale{QLocale::system(), QTimeZone::systemTimeZone()}; }

std::string shortTimeOfDay(contracts::Timestamp instant, const DisplayLocale& display) {
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds, display.timeZone);
    return display.locale.toString(local.time(), QLocale::ShortFormat).toStdString();
}

}  // namespace norvale::agent
