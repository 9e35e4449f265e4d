#include "util/instant.hpp"

#include <cstdio>
#include <limits>

#include "util/civil_date.hpp"

namespace norvale::policy {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Reads the fixed-width fields of one timestamp from left to right; the first fault is kept.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    bool ok() const { return error_ == nullptr; }
    const char* error() const { return error_; }

    // Exactly `width` ASCII digits, their value within [low, high].
    int number(int width, int low, int high, const char* missing, const char* out_of_range) {
        if (!ok()) return 0;
        if (text_.size() - pos_ < static_cast<std::size_t>(width)) return fail(missing);
        int value = 0;
        for (int i = 0; i < width; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (!is_digit(c)) return fail(missing);
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(width);
        if (value < low || value > high) return fail(out_of_range);
        return value;
    }

    // One of the characters of `accepted`; returns it, or '\0' after recording `missing`.
    char one_of(std::string_view accepted, const char* missing) {
        if (!ok()) return '\0';
        if (at_end() || accepted.find(text_[pos_]) == std::string_view::npos) {
            fail(missing);
            return '\0';
        }
        return text_[pos_++];
    }

    // True (and consumed) when the next character is `c`.
    bool accept(char c) {
        if (!ok() || at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // One or more digits of a fraction of a second, kept to nanoseconds. Digits past the ninth are
    // read and dropped: the fraction is truncated, never rounded, so it can never carry into the
    // next second.
    std::uint32_t fraction() {
        if (!ok()) return 0;
        std::uint32_t nanos = 0;
        int digits = 0;
        while (!at_end() && is_digit(text_[pos_])) {
            if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
            ++digits;
            ++pos_;
        }
        if (digits == 0) return fail("expected a digit after '.'");
        for (int i = digits; i < 9; ++i) nanos *= 10;
        return nanos;
    }

    void fail_unless_end() {
        if (ok() && !at_end()) fail("unexpected text after the timestamp");
    }

    int fail(const char* message) {
        if (ok()) error_ = message;
        return 0;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
    std::size_t pos_ = 0;
    const char* error_ = nullptr;
};

// seconds + delta, held at the ends of the 64-bit range instead of wrapping.
std::int64_t saturating_add(std::int64_t seconds, std::int64_t delta) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(seconds, delta, &sum)) {
        return delta > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

}  // namespace

std::expected<Instant, std::string> parse_utc(std::string_view text) {
    Reader r(text);
    const int year = r.number(4, 0, 9999, "expected a four-digit year", "");
    r.one_of("-", "expected '-' after the year");
    const int month = r.number(2, 1, 12, "expected a two-digit month", "month must be 01 to 12");
    r.one_of("-", "expected '-' after the month");
    const int day = r.number(2, 1, 31, "expected a two-digit day", "day must be 01 to 31");
    if (r.ok() && static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
        r.fail("day does not exist in that month");
    }
    r.one_of("Tt ", "expected 'T', 't' or a single space between date and time");
    const int hour = r.number(2, 0, 23, "expected a two-digit hour", "hour must be 00 to 23");
    r.one_of(":", "expected ':' after the hour");
    const int minute = r.number(2, 0, 59, "expected two-digit minutes", "minutes must be 00 to 59");
    r.one_of(":", "expected ':' after the minutes");
    const int second = r.number(2, 0, 60, "expected two-digit seconds", "seconds must be 00 to 60");
    const std::uint32_t nanos = r.accept('.') ? r.fraction() : 0;
    std::int64_t offset_seconds = 0;
    const char zone = r.one_of("Zz+-", "expected 'Z', 'z' or an offset such as +02:00");
    if (zone == '+' || zone == '-') {
        const int hours = r.number(2, 0, 23, "expected a two-digit offset hour", "offset hours must be 00 to 23");
        r.one_of(":", "expected ':' in the offset");
        const int minutes =
            r.number(2, 0, 59, "expected two-digit offset minutes", "offset minutes must be 00 to 59");
        offset_seconds = (zone == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    r.fail_unless_end();
    if (!r.ok()) return std::unexpected(std::string("invalid RFC3339 timestamp: ") + r.error());

    const std::int64_t days =
        days_from_civil(CivilDate{year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
    // A leap second (":60") is second 59 with a whole extra second of nanoseconds.
    const bool leap = second == 60;
    const std::int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + (leap ? 59 : second);
    return Instant{local - offset_seconds, nanos + (leap ? kNanosPerSecond : 0)};
}

std::string format_utc(Instant instant) {
    std::int64_t seconds = instant.seconds;
    std::uint32_t nanos = instant.nanos;
    bool leap = false;
    if (nanos >= kNanosPerSecond) {
        if (floor_mod(seconds, 60) == 59 && nanos < 2 * kNanosPerSecond) {
            leap = true;
            nanos -= kNanosPerSecond;
        } else {
            // Not the leap-second form: carry the whole seconds.
            seconds = saturating_add(seconds, nanos / kNanosPerSecond);
            nanos %= kNanosPerSecond;
        }
    }
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    const std::int64_t of_day = floor_mod(seconds, kSecondsPerDay);
    const auto hour = static_cast<unsigned>(of_day / 3600);
    const auto minute = static_cast<unsigned>(of_day / 60 % 60);
    const auto second = static_cast<unsigned>(of_day % 60) + (leap ? 1 : 0);

    std::string out = format_civil_date(civil_from_days(days));
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "T%02u:%02u:%02u", hour, minute, second);
    out.append(buffer, static_cast<std::size_t>(n));
    if (nanos != 0) {
        // The fewest of 3, 6 or 9 digits that hold the fraction exactly.
        if (nanos % 1'000'000 == 0) n = std::snprintf(buffer, sizeof buffer, ".%03u", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) n = std::snprintf(buffer, sizeof buffer, ".%06u", nanos / 1'000);
        else n = std::snprintf(buffer, sizeof buffer, ".%09u", nanos);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    out.append("+00:00");
    return out;
}

std::int64_t whole_seconds_between(Instant from, Instant to) {
    // The nanosecond parts differ by less than two seconds (a leap second holds up to 2e9 - 1), so
    // `to` - `from` is whole + fraction with the fraction in [0, 1) after a floor division.
    const std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos);
    const std::int64_t carry = floor_div(nanos, kNanosPerSecond);
    const bool fraction = floor_mod(nanos, kNanosPerSecond) != 0;
    std::int64_t apart = 0;
    if (__builtin_sub_overflow(to.seconds, from.seconds, &apart)) {
        return to.seconds > from.seconds ? std::numeric_limits<std::int64_t>::max()
                                         : std::numeric_limits<std::int64_t>::min();
    }
    const std::int64_t whole = saturating_add(apart, carry);
    // A negative whole with a fraction is truncated up toward zero.
    return whole < 0 && fraction ? whole + 1 : whole;
}

Instant add_seconds(Instant instant, std::int64_t seconds) {
    return Instant{saturating_add(instant.seconds, seconds), instant.nanos};
}

}  // namespace norvale::policy
