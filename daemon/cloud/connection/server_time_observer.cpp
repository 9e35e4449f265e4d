#include "cloud/connection/server_time_observer.hpp"

#include <array>
#include <chrono>

namespace norvale::daemon {
namespace {

constexpr std::array<std::string_view, 7> dayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The decimal value of text[at, at + count) when it is all digits.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The position of `name` in `names`, when it is one of them.
template <std::size_t N>
std::optional<unsigned> indexOf(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<unsigned>(i);
    }
    return std::nullopt;
}

// Spaces only: a line break inside a header value is not white space to skip.
std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<contracts::Timestamp> ServerTimeObserver::parseHTTPDate(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    //  0    5  8   12   17 20 23 26
    text = trimSpaces(text);
    if (text.size() != 29) return std::nullopt;
    if (text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
        text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    const auto weekday = indexOf(dayNames, text.substr(0, 3));
    const auto month = indexOf(monthNames, text.substr(8, 3));
    const auto day = digitsAt(text, 5, 2);
    const auto year = digitsAt(text, 12, 4);
    const auto hour = digitsAt(text, 17, 2);
    const auto minute = digitsAt(text, 20, 2);
    const auto second = digitsAt(text, 23, 2);
    if (!weekday || !month || !day || !year || !hour || !minute || !second) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{*month + 1},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok()) return std::nullopt;
    const std::chrono::sys_days days{date};
    if (std::chrono::weekday{days}.c_encoding() != *weekday) return std::nullopt;
    return contracts::Timestamp{days} + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
}

void ServerTimeObserver::observe(const platform::HttpResponse& answer) {
    if (answer.status < 200 || answer.status > 299) return;
    const auto header = answer.header("Date");
    if (!header) return;
    const auto date = parseHTTPDate(*header);
    if (!date) return;
    const ServerTimeObservation observation{*date, monotonicClock_.monotonicMilliseconds()};

    std::lock_guard lock(mutex_);
    if (current_ && current_->receivedMonotonicMilliseconds > observation.receivedMonotonicMilliseconds) return;
    current_ = observation;
}

std::optional<ServerTimeObservation> ServerTimeObserver::latest() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace norvale::daemon
