#pragma once
// Unicode text rules shared by the contracts: trimming, lower-casing and comparing texts the same
// way in every process, never by the process locale unless a function says so. Texts are UTF-8.

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace norvale::contracts::UnicodeText {

// `text` without leading and trailing Unicode white space and line breaks; views `text`'s bytes.
std::string_view trimmed(std::string_view text);

// The full Unicode lower-case mapping of the root locale ("Ä" -> "ä", "İ" -> "i̇").
std::string lowercased(std::string_view text);

// True when the texts are equal once both are case-folded (no locale).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// True when the texts are canonically equivalent ("é" precomposed equals "e" + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

// The first user-perceived character of `text` (empty for an empty text); views `text`'s bytes.
std::string_view firstCharacter(std::string_view text);

// The first `count` user-perceived characters of `text` (all of it when it has fewer); views
// `text`'s bytes, so a character is never split.
std::string_view prefixOfCharacters(std::string_view text, std::size_t count);

// True when any character is Unicode white space (spaces, tabs, line breaks and the like).
bool containsWhiteSpace(std::string_view text);

// Orders the texts as the current locale's collation does, ignoring letter case.
std::weak_ordering compareIgnoringCaseInLocale(std::string_view a, std::string_view b);

}  // namespace norvale::contracts::UnicodeText
