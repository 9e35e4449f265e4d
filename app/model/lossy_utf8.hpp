#pragma once
// Tools' and the helper's output arrives as bytes; the app shows it as UTF-8 text.

#include <string>
#include <string_view>

namespace norvale::app {

// `bytes` as UTF-8 text: valid sequences are kept as they are, and each maximal invalid part
// (a stray byte, a cut or overlong sequence, a surrogate, a code point above U+10FFFF) becomes one
// U+FFFD.
std::string decodedUtf8(std::string_view bytes);

}  // namespace norvale::app
