#include "core/engine/result_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/error.hpp"
#include "model/core_documents.hpp"
#include "util/text.hpp"

namespace norvale::policy {

NorvaleBuffer copy_to_buffer(std::string_view bytes) {
    // malloc, so that the allocation is exactly the length and free needs nothing else.
    auto* pointer = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (pointer == nullptr) throw std::bad_alloc();
    std::memcpy(pointer, bytes.data(), bytes.size());
    return NorvaleBuffer{pointer, bytes.size()};
}

NorvaleBuffer fallback_buffer() {
    static constexpr std::string_view kFallback =
        R"({"schema_version":1,"type":"error","error_code":"internal_error","message":"failed to serialize response","retryable":false})";
    return copy_to_buffer(kFallback);
}

NorvaleBuffer error_buffer(std::string_view code, std::string_view message, bool retryable) {
    CoreError error;
    error.error_code = to_valid_utf8(code);
    error.message = to_valid_utf8(message);
    error.retryable = retryable;
    return to_buffer(error).buffer;
}

void release_buffer(std::uint8_t* pointer, std::size_t length) noexcept {
    if (pointer == nullptr || length == 0) return;
    std::free(pointer);
}

}  // namespace norvale::policy
