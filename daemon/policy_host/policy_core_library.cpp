#include "policy_host/policy_core_library.hpp"

namespace norvale::daemon {

std::int32_t LinkedPolicyCoreLibrary::create(const std::uint8_t* config, std::size_t length, void** handle,
                                             NorvaleBuffer* out) {
    return norvale_core_create(config, length, handle, out);
}

std::int32_t LinkedPolicyCoreLibrary::destroy(void* handle) { return norvale_core_destroy(handle); }

std::int32_t LinkedPolicyCoreLibrary::replacePolicy(void* handle, const std::uint8_t* bundle, std::size_t length,
                                                    NorvaleBuffer* out) {
    return norvale_core_replace_policy(handle, bundle, length, out);
}

std::int32_t LinkedPolicyCoreLibrary::submitEvent(void* handle, const std::uint8_t* event, std::size_t length,
                                                  NorvaleBuffer* out) {
    return norvale_core_submit_event(handle, event, length, out);
}

std::int32_t LinkedPolicyCoreLibrary::tick(void* handle, const std::uint8_t* tick, std::size_t length,
                                           NorvaleBuffer* out) {
    return norvale_core_tick(handle, tick, length, out);
}

std::int32_t LinkedPolicyCoreLibrary::queryStatus(void* handle, const std::uint8_t* query, std::size_t length,
                                                  NorvaleBuffer* out) {
    return norvale_core_query_status(handle, query, length, out);
}

std::int32_t LinkedPolicyCoreLibrary::exportSnapshot(void* handle, NorvaleBuffer* out) {
    return norvale_core_export_snapshot(handle, out);
}

std::int32_t LinkedPolicyCoreLibrary::importSnapshot(void* handle, const std::uint8_t* snapshot, std::size_t length,
                                                     NorvaleBuffer* out) {
    return norvale_core_import_snapshot(handle, snapshot, length, out);
}

void LinkedPolicyCoreLibrary::freeBuffer(std::uint8_t* pointer, std::size_t length) {
    norvale_core_free_buffer(pointer, length);
}

}  // namespace norvale::daemon
