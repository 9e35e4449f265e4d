#pragma once
// Text handling shared by the compilers and the lookups: Unicode trimming, ASCII and full Unicode
// lower-casing, and UTF-8 checks. Texts are UTF-8; a byte sequence that is not well-formed UTF-8 is
// never white space and is passed through unchanged by the lower-casing functions.

#include <string>
#include <string_view>

namespace norvale::policy {

// `text` without leading and trailing Unicode White_Space. The result views `text`'s bytes.
std::string_view trim(std::string_view text);

// `text` without leading Unicode White_Space. The result views `text`'s bytes.
std::string_view trim_start(std::string_view text);

// True when `text` is empty after trimming.
bool is_blank(std::string_view text);

// `text` with A to Z replaced by a to z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// `text` with the full Unicode lower-case mapping of the root locale (never the process locale),
// so one character may become several ("İ" becomes "i" and a combining dot).
std::string unicode_lower(std::string_view text);

// True when `a` and `b` are equal once A to Z are folded to a to z.
bool ascii_iequals(std::string_view a, std::string_view b);

// True when `text` ends with `suffix`, A to Z folded to a to z.
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed UTF-8 sequence replaced by U+FFFD; well-formed text is unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace norvale::policy
