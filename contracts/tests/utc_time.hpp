#pragma once
// Instants of the tests' fixtures, written as UTC calendar parts.

#include <chrono>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts {

inline Timestamp utcAt(int y, unsigned mo, unsigned d, int h, int mi, int s, int millis = 0) {
    using namespace std::chrono;
    return Timestamp{sys_days(year{y} / month{mo} / day{d})} + hours(h) + minutes(mi) + seconds(s) +
           milliseconds(millis);
}

}  // namespace norvale::contracts
