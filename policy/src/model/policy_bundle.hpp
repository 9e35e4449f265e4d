#pragma once
// Reading a policy bundle of either dialect into its records. The engine's policy replacement checks
// "schema_version" on the parsed tree before it reads, and "type" and "policy_updated_at" after.

#include <expected>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "doc/json.hpp"
#include "model/compiled_bundle.hpp"
#include "model/legacy_bundle.hpp"

namespace norvale::policy {

enum class BundleDialect { compiled, legacy };

// A read bundle, in the record of its dialect.
using PolicyBundleDocument = std::variant<CompiledPolicyBundleRequest, PolicyBundleRequest>;

// Parses bundle text into a tree: a key repeated in one object keeps its last value, keys are held in
// byte order, and nesting deeper than doc::kMaxReadDepth (127) levels is refused, so a hostile
// bundle cannot exhaust the stack. Fails with "invalid_policy_payload" and the parser's text.
std::expected<doc::Json, Error> parse_policy_bundle(std::string_view text);

// The dialect of a parsed bundle: compiled when it is an object with the key "child_policy_sets",
// whatever that key's value (null included); legacy otherwise.
BundleDialect bundle_dialect(const doc::Json& tree);

// Reads a parsed bundle, which must be a JSON object, as the record of its dialect. Fails with
// "invalid_policy_payload" and the reader's text (naming the key, or the record and element count of
// a wrong-length array form).
std::expected<PolicyBundleDocument, Error> read_policy_bundle(const doc::Json& tree);

// parse_policy_bundle, then read_policy_bundle.
std::expected<PolicyBundleDocument, Error> read_policy_bundle_text(std::string_view text);

}  // namespace norvale::policy
