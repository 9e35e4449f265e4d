#pragma once
// Proleptic Gregorian calendar arithmetic on 64-bit day counts (day 0 is 1970-01-01), with no
// dependence on the C library's time zone functions.

#include <cstdint>
#include <string>

namespace norvale::policy {

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to 31
};

inline constexpr std::int64_t kSecondsPerDay = 86400;

// a / b rounded towards negative infinity (b > 0).
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// a - b * floor_div(a, b): always in 0 to b - 1 (b > 0).
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

constexpr bool is_leap_year(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to `date`. Exact for years within +-2^50.
constexpr std::int64_t days_from_civil(const CivilDate& date) {
    const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;                                                  // 0 to 399
    const std::int64_t mp = date.month > 2 ? date.month - 3 : date.month + 9;               // March is 0
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(date.day) - 1;  // 0 to 365
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                         // 0 to 146096
    return era * 146097 + doe - 719468;
}

// The date `days` after 1970-01-01. Exact for |days| up to 2^60.
constexpr CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;                                   // 0 to 146096
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 to 399
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // 0 to 365
    const std::int64_t mp = (5 * doy + 2) / 153;                                  // March is 0
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// "YYYY-MM-DD". A year outside 0000 to 9999 keeps all its digits, with "-" before a negative one.
std::string format_civil_date(const CivilDate& date);

}  // namespace norvale::policy
