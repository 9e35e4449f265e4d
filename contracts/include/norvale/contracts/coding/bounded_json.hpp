#pragma once
// JSON text read with a bound on how much it may hold, for readers of text from a hostile peer: a
// text of many tiny values would otherwise cost many times its own size once it is a tree.

#include <cstddef>
#include <expected>
#include <string_view>

#include "norvale/contracts/coding/coding_error.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::contracts::coding {

// As parseJson, and a text of more than `maxValues` values (arrays, objects, texts, numbers and
// literals, each counted once) fails as corrupted data before the rest of it is built.
std::expected<Json, CodingError> parseJsonWithin(std::string_view text, std::size_t maxValues);

}  // namespace norvale::contracts::coding
