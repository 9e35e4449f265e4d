#include "model/policy_bundle.hpp"

#include <string>
#include <utility>

#include "doc/document.hpp"

namespace norvale::policy {
namespace {

Error payload_error(std::string message) {
    return Error::make(error_code::invalid_policy_payload, std::move(message));
}

template <class Bundle>
std::expected<PolicyBundleDocument, Error> read_bundle_as(const doc::Json& tree) {
    auto bundle = doc::read_tree<Bundle>(tree);
    if (!bundle) return std::unexpected(payload_error(std::move(bundle.error().message)));
    return PolicyBundleDocument{std::in_place_type<Bundle>, std::move(*bundle)};
}

}  // namespace

std::expected<doc::Json, Error> parse_policy_bundle(std::string_view text) {
    auto tree = doc::parse_value(text);
    if (!tree) return std::unexpected(payload_error(std::move(tree.error().message)));
    return std::move(*tree);
}

BundleDialect bundle_dialect(const doc::Json& tree) {
    return tree.is_object() && tree.contains("child_policy_sets") ? BundleDialect::compiled : BundleDialect::legacy;
}

std::expected<PolicyBundleDocument, Error> read_policy_bundle(const doc::Json& tree) {
    // A bundle is never read in the array form: its dialect and version are looked up by key.
    if (!tree.is_object()) {
        return std::unexpected(payload_error("invalid type: " + doc::describe_value(tree) + ", expected a policy bundle object"));
    }
    switch (bundle_dialect(tree)) {
        case BundleDialect::compiled: return read_bundle_as<CompiledPolicyBundleRequest>(tree);
        case BundleDialect::legacy: return read_bundle_as<PolicyBundleRequest>(tree);
    }
    return std::unexpected(Error::make(error_code::internal_error, "unknown bundle dialect"));
}

std::expected<PolicyBundleDocument, Error> read_policy_bundle_text(std::string_view text) {
    auto tree = parse_policy_bundle(text);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return read_policy_bundle(*tree);
}

}  // namespace norvale::policy
