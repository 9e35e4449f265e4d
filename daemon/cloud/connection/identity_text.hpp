#pragma once
// Text helpers behind the client tag and the User-Agent: trimming by the Unicode white-space set and
// walking a UTF-8 text by user-perceived characters, so that a letter with accents or an emoji
// sequence counts as one character wherever one character is replaced.

#include <functional>
#include <string>
#include <string_view>

namespace norvale::daemon::identity_text {

// `text` without white space and line breaks (ASCII and the Unicode space separators) at either end.
std::string_view trimmed(std::string_view text);

// Calls `visit` with each user-perceived character of `text`, in order: a code point together with
// the combining marks, variation selectors, skin-tone modifiers and joined code points that follow
// it. Bytes that are not valid UTF-8 count as one character each.
void forEachCharacter(std::string_view text, const std::function<void(std::string_view)>& visit);

// Replaces each character that is not a single ASCII byte for which `keep` holds by "-".
std::string replaceOthers(std::string_view text, const std::function<bool(char)>& keep);

}  // namespace norvale::daemon::identity_text
