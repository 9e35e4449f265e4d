#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include <unicode/locid.h>
#include <unicode/uchar.h>

namespace norvale::policy {
namespace {

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const TrimCase& c = GetParam();
    EXPECT_EQ(trim(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Trim,
    testing::Values(
        TrimCase{"empty", "", ""},
        TrimCase{"ascii_blanks", " \t\r\n\v\f a b \t\n", "a b"},
        TrimCase{"only_blanks", " \t \xc2\xa0 ", ""},
        TrimCase{"no_break_space", "\xc2\xa0x\xc2\xa0", "x"},
        TrimCase{"next_line", "\xc2\x85x\xc2\x85", "x"},
        TrimCase{"ideographic_space", "\xe3\x80\x80x\xe3\x80\x80", "x"},
        TrimCase{"line_and_paragraph_separators", "\xe2\x80\xa8x\xe2\x80\xa9", "x"},
        TrimCase{"en_quad_and_narrow_nbsp", "\xe2\x80\x80x\xe2\x80\xaf", "x"},
        // Not White_Space: zero width space and the byte order mark stay.
        TrimCase{"zero_width_space_stays", "\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},
        TrimCase{"byte_order_mark_stays", "\xef\xbb\xbfx", "\xef\xbb\xbfx"},
        TrimCase{"inner_blanks_stay", " a \xc2\xa0 b ", "a \xc2\xa0 b"},
        // Ill-formed UTF-8 is never white space and stops the trimming where it stands.
        TrimCase{"ill_formed_bytes_stay", " \xff x \xc2", "\xff x \xc2"},
        TrimCase{"truncated_sequence_at_end", "x \xe3\x80", "x \xe3\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimStart, KeepsTrailingWhiteSpace) { EXPECT_EQ(trim_start("\xc2\xa0 web: "), "web: "); }

// ASCII bytes are trimmed without decoding: each must count as white space exactly when Unicode
// says so (the information separators 0x1C to 0x1F, for one, are not).
TEST(Trim, TreatsEveryAsciiByteAsUnicodeDoes) {
    for (int byte = 0; byte < 0x80; ++byte) {
        const std::string c(1, static_cast<char>(byte));
        const bool white = u_isUWhiteSpace(byte);
        EXPECT_EQ(trim(c + "x" + c), white ? "x" : c + "x" + c) << byte;
        EXPECT_EQ(trim_start(c + "x"), white ? "x" : c + "x") << byte;
    }
}

TEST(AsciiLower, FoldsOnlyAToZ) {
    EXPECT_EQ(ascii_lower("Chrome.EXE"), "chrome.exe");
    EXPECT_EQ(ascii_lower("\xc3\x84PFEL-Z[@]"), "\xc3\x84pfel-z[@]");  // "ÄPFEL": Ä unchanged
    EXPECT_TRUE(ascii_iequals("Screen:Device", "screen:DEVICE"));
    EXPECT_FALSE(ascii_iequals("\xc3\x84", "\xc3\xa4"));
    EXPECT_FALSE(ascii_iequals("abc", "abcd"));
    EXPECT_TRUE(ascii_iends_with("Chrome.EXE", ".exe"));
    EXPECT_FALSE(ascii_iends_with("exe", ".exe"));
}

struct LowerCase {
    const char* name;
    std::string text;
    std::string lowered;
};

void PrintTo(const LowerCase& c, std::ostream* os) { *os << c.name; }

class UnicodeLower : public testing::TestWithParam<LowerCase> {};

TEST_P(UnicodeLower, UsesTheFullRootLocaleMapping) { EXPECT_EQ(unicode_lower(GetParam().text), GetParam().lowered); }

INSTANTIATE_TEST_SUITE_P(
    Texts, UnicodeLower,
    testing::Values(
        LowerCase{"ascii", "/Applications/Foo.App", "/applications/foo.app"},
        LowerCase{"latin", "\xc3\x84PFEL \xc3\x96L", "\xc3\xa4pfel \xc3\xb6l"},                   // ÄPFEL ÖL
        LowerCase{"dotted_capital_i_expands", "\xc4\xb0", "i\xcc\x87"},                          // İ -> i + U+0307
        LowerCase{"final_sigma", "\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},        // ΣΑΣ -> σας
        LowerCase{"cyrillic", "\xd0\x9f\xd0\xa0\xd0\x98", "\xd0\xbf\xd1\x80\xd0\xb8"},           // ПРИ
        LowerCase{"ill_formed_passes_through", "A\xff" "B", "a\xff" "b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnicodeLower, IgnoresTheDefaultLocale) {
    // Turkish lower-cases "I" to a dotless i; the root locale never does.
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::string lowered = unicode_lower("I\xc3\x84");
    icu::Locale::setDefault(saved, status);
    EXPECT_EQ(lowered, "i\xc3\xa4");
}

TEST(IsValidUtf8, RefusesIllFormedSequences) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("\xe2\x82\xac \xf0\x9f\x98\x80"));  // € and an emoji
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc0\x80"));          // overlong NUL
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(is_valid_utf8("ok\xe2\x82"));        // cut short
}

TEST(ToValidUtf8, ReplacesEachIllFormedSequence) {
    EXPECT_EQ(to_valid_utf8("caf\xc3\xa9 \xe2\x82\xac"), "caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(to_valid_utf8("'\xff'"), "'\xef\xbf\xbd'");
    EXPECT_EQ(to_valid_utf8("t\xc3'"), "t\xef\xbf\xbd'");              // cut short before a quote
    EXPECT_EQ(to_valid_utf8("ok\xe2\x82"), "ok\xef\xbf\xbd");            // cut short at the end
    EXPECT_EQ(to_valid_utf8("\xc0\x80"), "\xef\xbf\xbd\xef\xbf\xbd");  // an overlong form, byte by byte
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xed\xa0\x80\xf4\x90\x80\x80x")));
}

}  // namespace
}  // namespace norvale::policy
