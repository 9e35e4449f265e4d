#include "model/lossy_utf8.hpp"

#include <gtest/gtest.h>

namespace norvale::app {
namespace {

struct Utf8Case {
    std::string bytes;
    std::string text;
};

TEST(LossyUtf8, KeepsValidTextAndReplacesEachInvalidPartOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Utf8Case> cases = {
        {"", ""},
        {"plain ascii\n", "plain ascii\n"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\x80\x80", r + r},                      // stray continuation bytes, one each
        {"\xC0\xAF", r + r},                      // overlong "/"
        {"\xE0\x80\xAF", r + r + r},              // overlong, three bytes
        {"\xED\xA0\x80", r + r + r},              // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},      // past U+10FFFF
        {"\xE2\x82" "x", r + "x"},                // a cut sequence is one part
        {"end \xF0\x9F\x98", "end " + r},         // cut at the end
        {"\xC3\x28", r + "("},
    };
    for (const auto& c : cases) EXPECT_EQ(decodedUtf8(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace norvale::app
