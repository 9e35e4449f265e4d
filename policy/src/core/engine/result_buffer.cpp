#include "core/engine/result_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "core/error.hpp"
#include "model/core_documents.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

// A document of a megabyte or more (the snapshot of a year of usage) is written again and again,
// each time into a block of fresh pages of its own, and taking those pages costs more than writing
// the text. The last such block released is kept, pages and all, for the next large document.
constexpr std::size_t kLargeBlock = std::size_t{1} << 20;

class SpareBlock {
public:
    // The block kept and its size, {nullptr, 0} when there is none; it is no longer kept.
    std::pair<char*, std::size_t> take() {
        const std::lock_guard lock(mutex_);
        return {std::exchange(block_, nullptr), std::exchange(size_, 0)};
    }
    // Keeps `block` of `size` bytes in place of the one kept before, which is freed.
    void keep(char* block, std::size_t size) {
        char* previous = nullptr;
        {
            const std::lock_guard lock(mutex_);
            previous = std::exchange(block_, block);
            size_ = size;
        }
        std::free(previous);
    }

private:
    std::mutex mutex_;
    char* block_ = nullptr;
    std::size_t size_ = 0;
};

// Never destroyed, so that a buffer released while the process exits still finds it.
SpareBlock& spare_block() {
    static SpareBlock& spare = *new SpareBlock;
    return spare;
}

}  // namespace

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

void reserve_room(doc::JsonWriter& writer, std::size_t expected) {
    if (expected >= kLargeBlock) {
        const auto [block, size] = spare_block().take();
        writer.adopt(block, size);
    }
    writer.reserve(expected);
}

void release_buffer(std::uint8_t* pointer, std::size_t length) noexcept {
    if (pointer == nullptr || length == 0) return;
    if (length >= kLargeBlock) {
        spare_block().keep(reinterpret_cast<char*>(pointer), length);
        return;
    }
    std::free(pointer);
}

}  // namespace norvale::policy
