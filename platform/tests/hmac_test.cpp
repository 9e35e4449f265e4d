#include "norvale/platform/hmac.hpp"

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

std::string hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

TEST(HmacSha256, MatchesTheRfc4231Vectors) {
    EXPECT_EQ(hex(hmacSha256("Jefe", "what do ya want for nothing?").value()),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(hmacSha256(std::string(20, '\x0b'), "Hi There").value()),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

}  // namespace
}  // namespace norvale::platform
