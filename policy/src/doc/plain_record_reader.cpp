#include "doc/plain_record_reader.hpp"

#include <algorithm>
#include <cstdint>

#include "doc/stop_bytes.hpp"

namespace norvale::policy::doc {
namespace {

constexpr int kMaxPlainDigits = 18;  // fits both integer types a tree holds

}  // namespace

bool PlainCursor::string(std::string_view& out) {
    blanks();
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const std::size_t begin = ++pos_;
    const std::size_t at = first_stop_byte<BeyondAscii::stops>(text_, begin);
    pos_ = at;
    // Escapes, control characters and bytes beyond ASCII are left to the tree reader.
    if (at >= text_.size() || text_[at] != '"') return false;
    out = text_.substr(begin, at - begin);
    ++pos_;
    return true;
}

bool PlainCursor::literal(std::string_view word) {
    blanks();
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
}

bool PlainCursor::integer(bool& negative, std::uint64_t& magnitude) {
    blanks();
    negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    const std::size_t begin = pos_;
    magnitude = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
        ++pos_;
    }
    const std::size_t digits = pos_ - begin;
    if (digits == 0 || digits > kMaxPlainDigits) return false;
    if (text_[begin] == '0' && (digits > 1 || negative)) return false;
    return pos_ >= text_.size() || (text_[pos_] != '.' && text_[pos_] != 'e' && text_[pos_] != 'E');
}

// Iterative, so that a deeply nested value under an undeclared key cannot exhaust the stack.
bool PlainCursor::skip_value(int* levels) {
    std::vector<bool> open;  // true for an object, false for an array
    std::size_t deepest = 0;
    bool value_due = true;
    while (true) {
        if (value_due) {
            value_due = false;
            const char c = next();
            if (c == '{' || c == '[') {
                ++pos_;
                open.push_back(c == '{');
                deepest = std::max(deepest, open.size());
                if (take(c == '{' ? '}' : ']')) {
                    open.pop_back();
                } else {
                    std::string_view key;
                    if (open.back() && (!string(key) || !take(':'))) return false;
                    value_due = true;
                    continue;
                }
            } else if (c == '"') {
                std::string_view text;
                if (!string(text)) return false;
            } else if (c == 't') {
                if (!literal("true")) return false;
            } else if (c == 'f') {
                if (!literal("false")) return false;
            } else if (c == 'n') {
                if (!literal("null")) return false;
            } else {
                bool negative = false;
                std::uint64_t magnitude = 0;
                if (!integer(negative, magnitude)) return false;
            }
        }
        if (open.empty()) {
            if (levels != nullptr) *levels = static_cast<int>(deepest);
            return true;
        }
        const bool in_object = open.back();
        if (take(in_object ? '}' : ']')) {
            open.pop_back();
            continue;
        }
        if (!take(',')) return false;
        std::string_view key;
        if (in_object && (!string(key) || !take(':'))) return false;
        value_due = true;
    }
}

}  // namespace norvale::policy::doc
