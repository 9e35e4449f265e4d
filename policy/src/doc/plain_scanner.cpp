#include "doc/plain_scanner.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace norvale::policy::doc {
namespace {

constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);  // as the library's parser reports it
constexpr int kMaxDigits = 18;  // fits both integer types the library uses

class PlainScanner {
public:
    PlainScanner(std::string_view text, nlohmann::json_sax<Json>& sax) : text_(text), sax_(sax) {}

    // Iterative, so that deep nesting cannot exhaust the stack.
    bool scan() {
        bool value_due = true;
        while (true) {
            if (value_due) {
                if (!value(value_due)) return false;
                continue;
            }
            blanks();
            if (open_.empty()) return pos_ == text_.size();
            const bool in_object = open_.back();
            if (at_end()) return false;
            const char c = text_[pos_++];
            if (c == (in_object ? '}' : ']')) {
                open_.pop_back();
                if (!(in_object ? sax_.end_object() : sax_.end_array())) return false;
                continue;
            }
            if (c != ',') return false;
            if (in_object && !member_key()) return false;
            value_due = true;
        }
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }

    void blanks() {
        while (!at_end()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    // One value. An object or array is only opened here: `value_due` tells whether a first member's
    // value or a first item follows (the member's key is read here), or the container is empty.
    bool value(bool& value_due) {
        value_due = false;
        blanks();
        if (at_end()) return false;
        switch (text_[pos_]) {
            case '{':
                ++pos_;
                if (!sax_.start_object(kUnknownSize)) return false;
                open_.push_back(true);
                blanks();
                if (!at_end() && text_[pos_] == '}') return true;  // closed by scan()
                value_due = true;
                return member_key();
            case '[':
                ++pos_;
                if (!sax_.start_array(kUnknownSize)) return false;
                open_.push_back(false);
                blanks();
                if (!at_end() && text_[pos_] == ']') return true;  // closed by scan()
                value_due = true;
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
    bool member_key() {
        blanks();
        std::string key;
        if (!string(key) || !sax_.key(key)) return false;
        blanks();
        if (at_end() || text_[pos_] != ':') return false;
        ++pos_;
        return true;
    }

    bool string(std::string& out) {
        if (at_end() || text_[pos_] != '"') return false;
        const std::size_t begin = ++pos_;
        while (!at_end()) {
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
        while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
            ++pos_;
        }
        const std::size_t digits = pos_ - begin;
        if (digits == 0 || digits > kMaxDigits) return false;
        // A leading zero before more digits is invalid, and "-0" is left to the full parser's rules.
        if (text_[begin] == '0' && (digits > 1 || negative)) return false;
        if (!at_end() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return false;
        if (negative) return sax_.number_integer(-static_cast<std::int64_t>(value));
        return sax_.number_unsigned(value);
    }

    std::string_view text_;
    nlohmann::json_sax<Json>& sax_;
    std::size_t pos_ = 0;
    std::vector<bool> open_;  // true for an object, false for an array
};

}  // namespace

PlainScan scan_plain_json(std::string_view text, nlohmann::json_sax<Json>& sax) {
    PlainScanner scanner(text, sax);
    return scanner.scan() ? PlainScan::read : PlainScan::declined;
}

}  // namespace norvale::policy::doc
