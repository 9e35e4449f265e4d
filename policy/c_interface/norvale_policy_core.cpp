// The library's C interface: the ten exported functions. Each checks its pointers, reads and checks
// its document, calls the engine and hands back one result buffer. Nothing thrown inside leaves a
// function: a fault becomes an "internal_error" document with the function's failure code.

#include "norvale_policy_core.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <variant>

#include "core/engine/build_info.hpp"
#include "core/engine/policy_core.hpp"
#include "core/engine/result_buffer.hpp"
#include "core/engine/status_snapshot.hpp"
#include "core/error.hpp"
#include "model/request_checks.hpp"

namespace norvale::policy {
namespace {

constexpr std::int32_t kPolicyFailed = return_code::policy_failed;
constexpr std::int32_t kEventFailed = return_code::event_failed;
constexpr std::int32_t kQueryFailed = return_code::query_failed;
constexpr std::int32_t kImportFailed = return_code::import_failed;
// Creation refused, a null argument where the function has no code of its own, and any failure of
// the export and the build information.
constexpr std::int32_t kGeneralFailure = 1;

PolicyCore& engine(void* handle) { return *static_cast<PolicyCore*>(handle); }

std::string_view text(const std::uint8_t* bytes, std::size_t length) {
    return {reinterpret_cast<const char*>(bytes), length};
}

std::int32_t refuse(NorvaleBuffer* out, std::int32_t failure, const Error& error) {
    *out = error_buffer(error.code, error.message, error.retryable);
    return failure;
}

std::int32_t refuse(NorvaleBuffer* out, const RequestRefusal& refusal) {
    return refuse(out, refusal.return_code, refusal.error);
}

// Writes a result. Should the document not be written, the buffer holds the fallback error and the
// function's failure code is returned, so the error is never taken for the result.
template <class T>
std::int32_t deliver(NorvaleBuffer* out, std::int32_t failure, const T& result) {
    const WrittenBuffer written = to_buffer(result);
    *out = written.buffer;
    return written.replaced_by_fallback ? failure : return_code::ok;
}

Error internal_failure(const std::exception* fault) {
    return Error::make(error_code::internal_error,
                       std::string("internal failure: ") + (fault != nullptr ? fault->what() : "unknown"));
}

// Runs one function's body. A fault escaping it is answered as an internal error; one escaping that
// answer (memory exhausted) ends the process here, since this function is noexcept.
template <class Body>
std::int32_t guarded(NorvaleBuffer* out, std::int32_t failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& fault) {
        return refuse(out, failure, internal_failure(&fault));
    } catch (...) {
        return refuse(out, failure, internal_failure(nullptr));
    }
}

}  // namespace
}  // namespace norvale::policy

using namespace norvale::policy;

extern "C" {

std::int32_t norvale_core_create(const std::uint8_t* config, std::size_t config_length, void** handle,
                                 NorvaleBuffer* out) {
    if (config == nullptr || handle == nullptr || out == nullptr) return return_code::create_failed;
    *handle = nullptr;
    return guarded(out, return_code::create_failed, [&]() -> std::int32_t {
        auto request = read_core_config(text(config, config_length));
        if (!request) return refuse(out, request.error());
        auto created = PolicyCore::create(*request);
        if (!created) return refuse(out, return_code::create_failed, created.error());
        const std::int32_t code = deliver(out, return_code::create_failed, created->result);
        if (code == return_code::ok) *handle = created->core.release();
        return code;
    });
}

std::int32_t norvale_core_destroy(void* handle) {
    if (handle == nullptr) return kGeneralFailure;
    delete static_cast<PolicyCore*>(handle);
    return return_code::ok;
}

std::int32_t norvale_core_replace_policy(void* handle, const std::uint8_t* bundle, std::size_t bundle_length,
                                         NorvaleBuffer* out) {
    if (handle == nullptr || bundle == nullptr || out == nullptr) return kPolicyFailed;
    return guarded(out, kPolicyFailed, [&]() -> std::int32_t {
        auto document = check_policy_bundle(text(bundle, bundle_length));
        if (!document) return refuse(out, document.error());
        PolicyCore& core = engine(handle);
        auto result = std::visit(
            [&](auto&& read) -> std::expected<PolicyReplaceResult, Error> {
                using Bundle = std::decay_t<decltype(read)>;
                if constexpr (std::is_same_v<Bundle, CompiledPolicyBundleRequest>) {
                    return core.replace_compiled_policy(std::move(read));
                } else {
                    return core.replace_policy(std::move(read));
                }
            },
            std::move(*document));
        if (!result) return refuse(out, kPolicyFailed, result.error());
        return deliver(out, kPolicyFailed, *result);
    });
}

std::int32_t norvale_core_submit_event(void* handle, const std::uint8_t* event, std::size_t event_length,
                                       NorvaleBuffer* out) {
    if (handle == nullptr || event == nullptr || out == nullptr) return kEventFailed;
    return guarded(out, kEventFailed, [&]() -> std::int32_t {
        auto envelope = read_event_request(text(event, event_length));
        if (!envelope) return refuse(out, envelope.error());
        auto result = engine(handle).submit_event(std::move(*envelope));
        if (!result) return refuse(out, kEventFailed, result.error());
        return deliver(out, kEventFailed, *result);
    });
}

std::int32_t norvale_core_tick(void* handle, const std::uint8_t* tick, std::size_t tick_length, NorvaleBuffer* out) {
    if (handle == nullptr || tick == nullptr || out == nullptr) return kEventFailed;
    return guarded(out, kEventFailed, [&]() -> std::int32_t {
        auto checked = check_tick_request(text(tick, tick_length));
        if (!checked) return refuse(out, checked.error());
        return deliver(out, kEventFailed, engine(handle).tick(*checked));
    });
}

std::int32_t norvale_core_query_status(void* handle, const std::uint8_t* query, std::size_t query_length,
                                       NorvaleBuffer* out) {
    if (handle == nullptr || query == nullptr || out == nullptr) return kQueryFailed;
    return guarded(out, kQueryFailed, [&]() -> std::int32_t {
        auto checked = check_status_query(text(query, query_length));
        if (!checked) return refuse(out, checked.error());
        return deliver(out, kQueryFailed, build_status_snapshot(engine(handle), *checked));
    });
}

std::int32_t norvale_core_export_snapshot(void* handle, NorvaleBuffer* out) {
    if (handle == nullptr || out == nullptr) return kGeneralFailure;
    return guarded(out, kGeneralFailure,
                   [&]() -> std::int32_t { return deliver(out, kGeneralFailure, engine(handle).export_snapshot()); });
}

std::int32_t norvale_core_import_snapshot(void* handle, const std::uint8_t* snapshot, std::size_t snapshot_length,
                                          NorvaleBuffer* out) {
    if (handle == nullptr || snapshot == nullptr || out == nullptr) return kImportFailed;
    return guarded(out, kImportFailed, [&]() -> std::int32_t {
        auto checked = check_core_snapshot(text(snapshot, snapshot_length));
        if (!checked) return refuse(out, checked.error());
        auto imported = engine(handle).import_snapshot(std::move(*checked));
        if (!imported) return refuse(out, kImportFailed, imported.error());
        return deliver(out, kImportFailed, *imported);
    });
}

std::int32_t norvale_core_build_info(NorvaleBuffer* out) {
    if (out == nullptr) return kGeneralFailure;
    return guarded(out, kGeneralFailure, [&]() -> std::int32_t { return deliver(out, kGeneralFailure, build_info()); });
}

void norvale_core_free_buffer(std::uint8_t* pointer, std::size_t length) { release_buffer(pointer, length); }

}  // extern "C"
