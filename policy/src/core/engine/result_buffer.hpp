#pragma once
// Result buffers of the C interface: each answer written whole into an allocation of exactly its
// length, which the caller frees by pointer and length alone (release_buffer).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "doc/document.hpp"
#include "norvale_policy_core.h"

namespace norvale::policy {

// A buffer handed to the caller, and whether it holds the fixed "failed to serialize response"
// error in place of the document asked for.
struct WrittenBuffer {
    NorvaleBuffer buffer{};
    bool replaced_by_fallback = false;
};

// The given bytes in a new allocation of exactly their length. Throws std::bad_alloc.
NorvaleBuffer copy_to_buffer(std::string_view bytes);

// {"schema_version":1,"type":"error","error_code":"internal_error","message":"failed to serialize
// response","retryable":false}: what a buffer holds when its document could not be written.
NorvaleBuffer fallback_buffer();

// How many bytes the JSON of `value` is expected to take at most, for a writer to reserve; 0 when a
// document is small or its size is not known beforehand. Documents that can be large say so with an
// overload of their own.
template <class T>
std::size_t expected_json_size(const T&) {
    return 0;
}

// Makes room in `writer` for a document of about `expected` bytes. A large one is written into the
// block the last large buffer released, whose pages are still in memory.
void reserve_room(doc::JsonWriter& writer, std::size_t expected);

// Writes `result` compactly into a new exact-size buffer. When writing fails, the buffer holds the
// fallback error instead and says so.
template <class T>
WrittenBuffer to_buffer(const T& result) {
    std::pair<char*, std::size_t> text{};
    try {
        // Written straight into the allocation handed over, so the document is never copied; a
        // large one has its room taken at once, so that it is not moved as it grows either.
        doc::JsonWriter writer;
        reserve_room(writer, expected_json_size(result));
        doc::Codec<T>::write(writer, result);
        text = writer.release();
    } catch (...) {
        return WrittenBuffer{fallback_buffer(), true};
    }
    return WrittenBuffer{NorvaleBuffer{reinterpret_cast<std::uint8_t*>(text.first), text.second}, false};
}

// The "error" document of `code` and `message`, as to_buffer writes it. A message that holds bytes
// which are not UTF-8 (a parser quoting the input it failed on) has them replaced by U+FFFD, so
// that the document is always UTF-8 JSON.
NorvaleBuffer error_buffer(std::string_view code, std::string_view message, bool retryable);

// Frees a buffer made here, or keeps a large one for the next large document. Does nothing for a
// null pointer or a length of 0.
void release_buffer(std::uint8_t* pointer, std::size_t length) noexcept;

}  // namespace norvale::policy
