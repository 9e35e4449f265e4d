#include "norvale/contracts/unicode_text.hpp"

#include <gtest/gtest.h>

namespace norvale::contracts::UnicodeText {
namespace {

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAndLineBreaksOnly) {
    EXPECT_EQ(trimmed(" \t\r\n\xC2\xA0\xE2\x80\xA8 a b \xE3\x80\x80"), "a b");
    EXPECT_EQ(trimmed("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // a zero-width space is no white space
    EXPECT_EQ(trimmed("\xFF a \xFF"), "\xFF a \xFF");
    EXPECT_EQ(trimmed("   "), "");
}

TEST(UnicodeText, LowerCasesAndComparesWithoutTheProcessLocale) {
    EXPECT_EQ(lowercased("WWW.\xC3\x84RGER.Example"), "www.\xC3\xA4rger.example");
    EXPECT_EQ(lowercased("I"), "i");  // not the dotless i of a Turkish locale
    EXPECT_EQ(lowercased("@AZ[`az{ Game.APP\t"), "@az[`az{ game.app\t");  // ASCII: A to Z alone change
    EXPECT_TRUE(equalsIgnoringCase("STRASSE", "stra\xC3\x9F" "e"));
    EXPECT_TRUE(equalsIgnoringCase("\xC3\x89lodie", "\xC3\xA9LODIE"));
    EXPECT_FALSE(equalsIgnoringCase("parent", "parents"));
    EXPECT_TRUE(canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(canonicallyEqual("cafe", "caf\xC3\xA9"));
}

TEST(UnicodeText, CountsUserPerceivedCharacters) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("abc"), 3u);
    EXPECT_EQ(characterCount("e\xCC\x81" "a"), 2u);
    EXPECT_EQ(characterCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1u);
    EXPECT_EQ(characterCount("\r\n"), 1u);
    EXPECT_EQ(firstCharacter("e\xCC\x81lodie"), "e\xCC\x81");
    EXPECT_EQ(firstCharacter("alice"), "a");
    EXPECT_EQ(firstCharacter(""), "");
    EXPECT_TRUE(containsWhiteSpace("a\xE2\x80\x83" "b"));
    EXPECT_FALSE(containsWhiteSpace("a.b"));
}

TEST(UnicodeText, PrefixOfCharactersNeverSplitsACharacter) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    EXPECT_EQ(prefixOfCharacters("abcdef", 3), "abc");
    EXPECT_EQ(prefixOfCharacters("abc", 3), "abc");
    EXPECT_EQ(prefixOfCharacters("ab", 5), "ab");
    EXPECT_EQ(prefixOfCharacters("abc", 0), "");
    EXPECT_EQ(prefixOfCharacters("a" + family + "b", 2), "a" + family);
    EXPECT_EQ(prefixOfCharacters("e\xCC\x81" "abc", 1), "e\xCC\x81");
}

TEST(UnicodeText, LocaleOrderIgnoresCase) {
    EXPECT_EQ(compareIgnoringCaseInLocale("alice", "Bob"), std::weak_ordering::less);
    EXPECT_EQ(compareIgnoringCaseInLocale("bob", "Bob"), std::weak_ordering::equivalent);
    EXPECT_EQ(compareIgnoringCaseInLocale("Carol", "bob"), std::weak_ordering::greater);
}

}  // namespace
}  // namespace norvale::contracts::UnicodeText
