#include "doc/plain_record_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvale::policy::doc {
namespace {

constexpr int kMaxPlainDigits = 18;  // fits both integer types a tree holds

// The bytes a plain text holds between its quotes: printable ASCII but the quote and the backslash.
constexpr auto kPlainTextByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// True when one of the eight bytes of `word` cannot stand plainly in a text: a quote, a backslash, a
// control character or a byte beyond ASCII.
constexpr bool holds_special_byte(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    return (has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\')) | below_space |
            (word & kHighs)) != 0;
}

}  // namespace

bool PlainCursor::string(std::string_view& out) {
    blanks();
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const std::size_t begin = ++pos_;
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = begin;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the first that ends the text or needs a closer look is found at once.
    // A signed comparison with the space finds control characters and bytes beyond ASCII alike.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (at + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                             _mm_cmplt_epi8(bytes, space));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) {
            at += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            break;
        }
        at += 16;
    }
#endif
    // Eight bytes at a time while none of them ends the text or needs a closer look.
    while (at + 8 <= size) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        if (holds_special_byte(word)) break;
        at += 8;
    }
    while (at < size && kPlainTextByte[static_cast<unsigned char>(data[at])]) ++at;
    pos_ = at;
    // Escapes, control characters and bytes beyond ASCII are left to the tree reader.
    if (at >= size || data[at] != '"') return false;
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
