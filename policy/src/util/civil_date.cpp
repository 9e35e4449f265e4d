#include "util/civil_date.hpp"

#include <cstdio>

namespace norvale::policy {

std::string format_civil_date(const CivilDate& date) {
    // The magnitude in unsigned arithmetic, so even the most negative year has one.
    const auto year = static_cast<unsigned long long>(date.year);
    const unsigned long long magnitude = date.year < 0 ? 0ULL - year : year;
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof buffer, "%s%04llu-%02u-%02u", date.year < 0 ? "-" : "", magnitude,
                                date.month, date.day);
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace norvale::policy
