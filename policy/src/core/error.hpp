#pragma once
// The engine's one error value. Every failure of a reader, compiler or engine operation that reaches
// the caller of the C interface becomes an "error" document made from it.

#include <string>
#include <string_view>

namespace norvale::policy {

namespace error_code {
inline constexpr std::string_view invalid_argument = "invalid_argument";              // "core_config"
inline constexpr std::string_view invalid_event_payload = "invalid_event_payload";    // events and ticks
inline constexpr std::string_view invalid_query_payload = "invalid_query_payload";    // status queries
inline constexpr std::string_view invalid_snapshot_payload = "invalid_snapshot_payload";
inline constexpr std::string_view invalid_policy_payload = "invalid_policy_payload";  // bundles and compiling
inline constexpr std::string_view unsupported_schema_version = "unsupported_schema_version";
inline constexpr std::string_view internal_error = "internal_error";
}  // namespace error_code

struct Error {
    std::string code;
    std::string message;
    bool retryable = false;

    static Error make(std::string_view code, std::string message) {
        return Error{std::string(code), std::move(message), false};
    }
    bool operator==(const Error&) const = default;
};

}  // namespace norvale::policy
