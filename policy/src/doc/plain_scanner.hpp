#pragma once
// A quick first pass over JSON text of the plain form that the engine's own peers write: strings of
// printable ASCII without escapes, integers of at most 18 digits, no fractions or exponents. It
// hands the value to a SAX consumer exactly as the library's parser would. Anything else (another
// form, invalid text, a consumer that stops) is declined and left to the library's parser, which
// then reads the whole text again and words any error itself.

#include <string_view>

#include "doc/json.hpp"

namespace norvale::policy::doc {

enum class PlainScan { read, declined };

// Feeds the value of `text` to `sax` when the whole text is of the plain form, with only whitespace
// around the value. On `declined` the consumer may hold part of the value and must be discarded.
PlainScan scan_plain_json(std::string_view text, nlohmann::json_sax<Json>& sax);

}  // namespace norvale::policy::doc
