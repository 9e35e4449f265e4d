#include "doc/stop_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norvale::policy::doc {
namespace {

// Every byte value at every place of texts long enough for the sixteen-byte, the eight-byte and the
// byte-by-byte steps: the scan stops exactly where a byte-by-byte look would.
TEST(StopBytes, StopAtTheFirstByteThatNeedsACloserLookWhereverItStands) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool escaped = byte < 0x20 || c == '"' || c == '\\';
        const bool beyond_ascii = byte >= 0x80;
        for (std::size_t size : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 33u, 40u}) {
            for (std::size_t at = 0; at < size; ++at) {
                std::string text(size, 'a');
                text[at] = c;
                SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(at) + " of " +
                             std::to_string(size));
                EXPECT_EQ(first_stop_byte<BeyondAscii::passes>(text), escaped ? at : size);
                EXPECT_EQ(first_stop_byte<BeyondAscii::stops>(text), escaped || beyond_ascii ? at : size);
                // A scan from further on passes over what comes before.
                EXPECT_EQ(first_stop_byte<BeyondAscii::stops>(text, at + 1), size);
            }
        }
    }
}

}  // namespace
}  // namespace norvale::policy::doc
