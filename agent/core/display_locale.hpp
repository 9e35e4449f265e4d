#pragma once
// The user's conventions that the agent's display texts follow: the locale that orders names and
// writes times of day, and the time zone in which those times are shown. Passed in rather than read
// inside every formatter, so that a test can fix both.

#include <QLocale>
#include <QTimeZone>
#include <string>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::agent {

struct DisplayLocale {
    QLocale locale = QLocale::c();
    QTimeZone timeZone = QTimeZone::utc();

    // The session user's locale and the machine's time zone.
    static DisplayLocale system();
};

// The time of day of `instant` in the user's time zone, in the locale's short time style, without
// a date ("1:05 PM", "13:05").
std::string shortTimeOfDay(contracts::Timestamp instant, const DisplayLocale& display);

}  // namespace norvale::agent
