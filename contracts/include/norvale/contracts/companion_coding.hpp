#pragma once
// The JSON coding of every companion record: snake_case keys (matched leniently on reading),
// compact one-line text with "/" unescaped, timestamps in UTC with milliseconds. Absent optional
// fields are left out, never written as null; keys that match no field are ignored.

#include "norvale/contracts/coding/document.hpp"

namespace norvale::contracts::CompanionCoding {

inline constexpr coding::Style style{.keys = coding::KeyForm::snakeCase, .timestampFractionDigits = 3};

// A writer of companion records: encode(record) gives the one-line JSON text, encodeJson(record)
// the JSON object. Fails only for a real that is not finite.
inline coding::Encoder makeEncoder() { return coding::Encoder(style); }

// A reader of companion records: decode<Record>(text) or decodeJson<Record>(json) gives the whole
// record or the first fault in declared field order.
inline coding::Decoder makeDecoder() { return coding::Decoder(style); }

}  // namespace norvale::contracts::CompanionCoding
