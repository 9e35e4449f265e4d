#include "model/lossy_utf8.hpp"

#include <cstdint>

namespace norvale::app {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The length of the valid sequence at `at`, or the length of the invalid part to replace there
// (negated). The second byte's range depends on the first, which excludes overlong forms,
// surrogates and code points past U+10FFFF.
int sequenceAt(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    int length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        const std::size_t index = at + static_cast<std::size_t>(i);
        if (index >= bytes.size()) return -i;
        const std::uint8_t next = byte(index);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return -i;
    }
    return length;
}

}  // namespace

std::string decodedUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int length = sequenceAt(bytes, at);
        if (length > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            out.append(replacementCharacter);
            at += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

}  // namespace norvale::app
