#pragma once
// Finding the first byte of a text that JSON cannot hold as it is, sixteen bytes at a time: what the
// writer escapes and what the plain record reader leaves to the tree reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvale::policy::doc {

// Which bytes stop the scan besides the quote, the backslash and the control characters.
enum class BeyondAscii {
    passes,  // the writer copies UTF-8 as it is
    stops,   // the plain form holds ASCII only
};

namespace detail {

// True when `c` stops the scan.
template <BeyondAscii beyond>
constexpr bool is_stop_byte(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || (beyond == BeyondAscii::stops && c >= 0x80);
}

template <BeyondAscii beyond>
inline constexpr auto kStopByte = [] {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 256; ++c) {
        stops[static_cast<std::size_t>(c)] = is_stop_byte<beyond>(static_cast<unsigned char>(c));
    }
    return stops;
}();

// True when one of the eight bytes of `word` stops the scan.
template <BeyondAscii beyond>
constexpr bool holds_stop_byte(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    // A byte below the space (its high bit clear) borrows into its high bit.
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    const std::uint64_t high = beyond == BeyondAscii::stops ? word & kHighs : 0;
    return (has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\')) | below_space | high) != 0;
}

}  // namespace detail

// Where the first byte of `text` at or after `from` that stops the scan is; the text's size when
// there is none.
template <BeyondAscii beyond>
std::size_t first_stop_byte(std::string_view text, std::size_t from = 0) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (at + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        if constexpr (beyond == BeyondAscii::stops) {
            // A signed comparison with the space finds control characters and bytes beyond ASCII alike.
            stops = _mm_or_si128(stops, _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
        } else {
            // Bytes beyond ASCII compare below 0x20 as signed values: the unsigned minimum keeps only
            // the control characters.
            const __m128i below_space = _mm_set1_epi8(0x1F);
            stops = _mm_or_si128(stops, _mm_cmpeq_epi8(_mm_min_epu8(bytes, below_space), bytes));
        }
        const int mask = _mm_movemask_epi8(stops);
        if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        at += 16;
    }
#endif
    // Eight bytes at a time while none of them stops the scan.
    while (at + 8 <= size) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        if (detail::holds_stop_byte<beyond>(word)) break;
        at += 8;
    }
    while (at < size && !detail::kStopByte<beyond>[static_cast<unsigned char>(data[at])]) ++at;
    return at;
}

}  // namespace norvale::policy::doc
