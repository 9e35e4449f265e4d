#pragma once
// The one error of the policy core host, and the engine's "error" document it is made from.

#include <cstdint>
#include <optional>
#include <string>

#include "norvale/contracts/coding/coding_error.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// Host codes of failures that the engine did not describe itself.
namespace PolicyCoreErrorCode {
inline constexpr std::string_view nullHandle = "null_handle";                // no engine where one is needed
inline constexpr std::string_view nativeCallFailed = "native_call_failed";  // failure without a readable error document
inline constexpr std::string_view decodeFailed = "decode_failed";            // success whose result does not read
inline constexpr std::string_view snapshotNotObject = "snapshot_not_object";  // an edited snapshot that is no object
}  // namespace PolicyCoreErrorCode

struct PolicyCoreError {
    std::string message{};
    std::string errorCode{};  // the engine's "error_code" or one of PolicyCoreErrorCode
    bool retryable = false;
    std::optional<std::int32_t> returnCode{};  // the C function's code, when one returned non-zero

    // "[<code>] <message>", then " rc=<code>" when a return code is present and " retryable" when
    // retryable: "[invalid_event_payload] bad rc=5".
    std::string description() const;

    // A document that could not be read or written, under the coding error's own code and message
    // ("corrupted_data", "invalid_value", ...).
    static PolicyCoreError fromCoding(const contracts::coding::CodingError& error);

    bool operator==(const PolicyCoreError&) const = default;
};

// The engine's "error" document as the host reads it; "type" and "schema_version" are never checked.
struct PolicyCoreErrorEnvelope {
    std::optional<std::uint32_t> schemaVersion{};
    std::optional<std::string> type{};
    std::string errorCode{};
    std::string message{};
    bool retryable = false;

    static constexpr auto describe() {
        using R = PolicyCoreErrorEnvelope;
        namespace c = contracts::coding;
        return c::record<R>(c::optional("schemaVersion", &R::schemaVersion), c::optional("type", &R::type),
                            c::required("errorCode", &R::errorCode), c::required("message", &R::message),
                            c::required("retryable", &R::retryable));
    }

    bool operator==(const PolicyCoreErrorEnvelope&) const = default;
};

}  // namespace norvale::daemon
