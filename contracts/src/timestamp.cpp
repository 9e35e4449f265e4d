#include "norvale/contracts/timestamp.hpp"

#include <algorithm>
#include <cstdio>

namespace norvale::contracts {
namespace {

using namespace std::chrono;

// A cursor over the text that reads fixed-width digit groups and single separators.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool digits(int count, int& value) {
        if (pos_ + static_cast<std::size_t>(count) > text_.size()) return false;
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(count);
        return true;
    }
    bool accept(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool atDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    char take() { return text_[pos_++]; }
    bool atEnd() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

const Timestamp kEarliest = sys_days(year{0} / January / 1);
const Timestamp kLatest = sys_days(year{10000} / January / 1) - microseconds(1);

}  // namespace

std::optional<Timestamp> parseInternetDateTime(std::string_view text) {
    Scanner in(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!in.digits(4, y) || !in.accept('-') || !in.digits(2, mo) || !in.accept('-') || !in.digits(2, d) ||
        !in.accept('T') || !in.digits(2, h) || !in.accept(':') || !in.digits(2, mi) || !in.accept(':') ||
        !in.digits(2, s)) {
        return std::nullopt;
    }

    std::int64_t micros = 0;
    if (in.accept('.')) {
        if (!in.atDigit()) return std::nullopt;
        std::int64_t scale = 100000;
        while (in.atDigit()) {
            const int digit = in.take() - '0';
            micros += digit * scale;
            scale /= 10;
        }
    }

    int offsetSeconds = 0;
    if (!in.accept('Z')) {
        int sign = 0;
        if (in.accept('+')) sign = 1;
        else if (in.accept('-')) sign = -1;
        else return std::nullopt;
        int oh = 0, om = 0;
        if (!in.digits(2, oh) || !in.accept(':') || !in.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    }
    if (!in.atEnd()) return std::nullopt;

    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return Timestamp{sys_days(date)} + hours(h) + minutes(mi) + seconds(s) + microseconds(micros) -
           seconds(offsetSeconds);
}

std::string formatInternetDateTime(Timestamp instant, int fractionDigits) {
    instant = std::clamp(instant, kEarliest, kLatest);
    fractionDigits = std::clamp(fractionDigits, 0, 6);
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{instant - day};

    char buffer[40];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                               static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                               static_cast<int>(time.seconds().count()));
    std::string out(buffer, static_cast<std::size_t>(length));
    if (fractionDigits > 0) {
        std::snprintf(buffer, sizeof buffer, "%06d", static_cast<int>(time.subseconds().count()));
        out.push_back('.');
        out.append(buffer, static_cast<std::size_t>(fractionDigits));
    }
    out.push_back('Z');
    return out;
}

}  // namespace norvale::contracts
