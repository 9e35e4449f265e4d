#pragma once
// Why a record could not be read from JSON or written to it.

#include <string>
#include <string_view>

namespace norvale::contracts::coding {

enum class CodingErrorKind {
    missingKey,     // a required key is absent
    missingValue,   // a required value is null
    wrongType,      // a value of another JSON type (also a non-object document)
    corruptedData,  // text that is not JSON, an unreadable timestamp, a number too large for its field
    invalidValue,   // writing only: a real that is not finite
};

struct CodingError {
    CodingErrorKind kind = CodingErrorKind::corruptedData;
    // Where the fault lies, as wire keys and list indexes ("statuses[2].updated_at_utc"); empty for
    // the document itself.
    std::string path;
    // What went wrong, readable on its own. An unreadable timestamp is described exactly as
    // "Unrecognized ISO-8601 timestamp: <text>"; every other description names the path.
    std::string message;

    // The kind as a stable snake_case code: "missing_key", "missing_value", "wrong_type",
    // "corrupted_data" or "invalid_value".
    std::string_view code() const;
};

}  // namespace norvale::contracts::coding
