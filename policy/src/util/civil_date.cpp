#include "util/civil_date.hpp"

#include <cstdio>

namespace norvale::policy {

std::string format_civil_date(const CivilDate& date) {
    // Four-digit years, the only ones usage dates meet, are written digit by digit: the engine
    // formats a usage date for every span it accounts.
    if (date.year >= 0 && date.year <= 9999) {
        const auto year = static_cast<unsigned>(date.year);
        const char text[10] = {static_cast<char>('0' + year / 1000),      static_cast<char>('0' + year / 100 % 10),
                               static_cast<char>('0' + year / 10 % 10),   static_cast<char>('0' + year % 10),
                               '-',
                               static_cast<char>('0' + date.month / 10),  static_cast<char>('0' + date.month % 10),
                               '-',
                               static_cast<char>('0' + date.day / 10),    static_cast<char>('0' + date.day % 10)};
        return std::string(text, sizeof text);
    }
    // The magnitude in unsigned arithmetic, so even the most negative year has one.
    const auto year = static_cast<unsigned long long>(date.year);
    const unsigned long long magnitude = date.year < 0 ? 0ULL - year : year;
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof buffer, "%s%04llu-%02u-%02u", date.year < 0 ? "-" : "", magnitude,
                                date.month, date.day);
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace norvale::policy
