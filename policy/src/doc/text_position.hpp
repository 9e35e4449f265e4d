#pragma once
// Where in a document's text a reader stopped, for the " at line <l> column <c>" that ends the
// message of a document read from bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "doc/json.hpp"

namespace norvale::policy::doc {

// " at line <l> column <c>" for the point after the first `consumed` bytes of `text`: the line
// counts from 1, the column is the count of bytes read on that line (0 before its first).
std::string position_suffix(std::string_view text, std::size_t consumed);

// Bytes of `text` up to the end of `target` (a value of `tree`, the tree parse_document_tree made
// of `text`), or up to the end of the key of its member at `member` when that is not
// ReadContext::kNoMember; none when `target` is not in the tree.
std::optional<std::size_t> end_of_value(std::string_view text, const Json& tree, const Json* target,
                                        std::size_t member);

}  // namespace norvale::policy::doc
