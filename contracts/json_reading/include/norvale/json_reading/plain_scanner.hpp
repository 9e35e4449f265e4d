#pragma once
// A quick first pass over JSON text of the plain form that our own writers produce: strings of
// printable ASCII without escapes, integers of at most 18 digits, no fractions or exponents. It
// hands the value to a SAX consumer exactly as the JSON library's parser would. Anything else
// (another form, invalid text, a consumer that stops) is declined and left to the library's parser,
// which then reads the whole text again and words any error itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::json_reading {

enum class PlainScan { read, declined };

namespace detail {

inline constexpr std::size_t plainUnknownSize = static_cast<std::size_t>(-1);  // as the library's parser reports it
inline constexpr int plainMaxDigits = 18;  // fits both integer types the library uses

// `Events` has the event calls of nlohmann::json_sax (start_object, key, string, ...), each
// returning false to stop.
template <class Events>
class PlainScanner {
public:
    PlainScanner(std::string_view text, Events& sax) : text_(text), sax_(sax) {}

    // Iterative, so that deep nesting cannot exhaust the stack.
    bool scan() {
        bool valueDue = true;
        while (true) {
            if (valueDue) {
                if (!value(valueDue)) return false;
                continue;
            }
            blanks();
            if (open_.empty()) return pos_ == text_.size();
            const bool inObject = open_.back();
            if (atEnd()) return false;
            const char c = text_[pos_++];
            if (c == (inObject ? '}' : ']')) {
                open_.pop_back();
                if (!(inObject ? sax_.end_object() : sax_.end_array())) return false;
                continue;
            }
            if (c != ',') return false;
            if (inObject && !memberKey()) return false;
            valueDue = true;
        }
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }

    void blanks() {
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    // One value. An object or array is only opened here: `valueDue` tells whether a first member's
    // value or a first item follows (the member's key is read here), or the container is empty.
    bool value(bool& valueDue) {
        valueDue = false;
        blanks();
        if (atEnd()) return false;
        switch (text_[pos_]) {
            case '{':
                ++pos_;
                if (!sax_.start_object(plainUnknownSize)) return false;
                open_.push_back(true);
                blanks();
                if (!atEnd() && text_[pos_] == '}') return true;  // closed by scan()
                valueDue = true;
                return memberKey();
            case '[':
                ++pos_;
                if (!sax_.start_array(plainUnknownSize)) return false;
                open_.push_back(false);
                blanks();
                if (!atEnd() && text_[pos_] == ']') return true;  // closed by scan()
                valueDue = true;
                return true;
            case '"': {
                std::string text;
                return string(text) && sax_.string(text);
            }
            case 't': return literal("true") && sax_.boolean(true);
            case 'f': return literal("false") && sax_.boolean(false);
            case 'n': return literal("null") && sax_.null();
            default: return number();
        }
    }

    // `"key"` and the colon after it.
    bool memberKey() {
        blanks();
        std::string key;
        if (!string(key) || !sax_.key(key)) return false;
        blanks();
        if (atEnd() || text_[pos_] != ':') return false;
        ++pos_;
        return true;
    }

    bool string(std::string& out) {
        if (atEnd() || text_[pos_] != '"') return false;
        const std::size_t begin = ++pos_;
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                out.assign(text_.data() + begin, pos_ - begin);
                ++pos_;
                return true;
            }
            // Escapes, control characters and bytes beyond ASCII are left to the full parser.
            if (c < 0x20 || c >= 0x80 || c == '\\') return false;
            ++pos_;
        }
        return false;
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool number() {
        const bool negative = text_[pos_] == '-';
        if (negative) ++pos_;
        const std::size_t begin = pos_;
        std::uint64_t value = 0;
        while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
            ++pos_;
        }
        const std::size_t digits = pos_ - begin;
        if (digits == 0 || digits > plainMaxDigits) return false;
        // A leading zero before more digits is invalid, and "-0" is left to the full parser's rules.
        if (text_[begin] == '0' && (digits > 1 || negative)) return false;
        if (!atEnd() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return false;
        if (negative) return sax_.number_integer(-static_cast<std::int64_t>(value));
        return sax_.number_unsigned(value);
    }

    std::string_view text_;
    Events& sax_;
    std::size_t pos_ = 0;
    std::vector<bool> open_;  // true for an object, false for an array
};

}  // namespace detail

// Feeds the value of `text` to `sax` when the whole text is of the plain form, with only whitespace
// around the value. On `declined` the consumer may hold part of the value and must be discarded.
template <class Events>
PlainScan scanPlainJson(std::string_view text, Events& sax) {
    detail::PlainScanner<Events> scanner(text, sax);
    return scanner.scan() ? PlainScan::read : PlainScan::declined;
}

}  // namespace norvale::json_reading
