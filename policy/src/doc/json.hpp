#pragma once
// The JSON trees that the engine's document readers walk.
//
// Two ways of turning text into a tree, because the engine's documents come in two kinds:
// - documents read straight from the caller's bytes keep every member in document order, repeated
//   keys included, so that the record reader can refuse a declared key given twice;
// - values (policy bundles, event payloads) keep the last occurrence of a repeated key and hold their
//   keys in ascending byte order, so that readers visit them in that order.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "doc/error.hpp"

namespace norvale::policy::doc {

using Json = nlohmann::ordered_json;

// Arrays and objects that are read may nest this deep, the outermost value being level 1.
inline constexpr int kMaxReadDepth = 127;

// Parses a whole document, keeping repeated keys and document order. Only whitespace may follow the
// value. Nesting is not limited here: the record reader limits the levels it actually reads, and
// values skipped under undeclared keys may nest freely.
std::expected<Json, DocError> parse_document_tree(std::string_view bytes);

// Parses text into a value: the last occurrence of a repeated key wins, keys are sorted by bytes,
// and nesting beyond kMaxReadDepth levels is a parse error.
std::expected<Json, DocError> parse_value(std::string_view text);

// A copy of `value` with repeated keys resolved (last wins) and keys sorted, at every level; what a
// record keeps when it holds a sub-document as a JSON value.
Json normalized_value(const Json& value);

// Gives `value` the form `normalized_value` would copy it in, without copying it.
void normalize_in_place(Json& value);

// Levels of array and object nesting in `value` (a scalar has 0). Counting stops soon after it
// passes `limit`, so a hostile value costs no more than the limit; compare the result with it.
int nesting_depth(const Json& value, int limit);

}  // namespace norvale::policy::doc
