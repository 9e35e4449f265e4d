#pragma once
// Compact JSON text, written straight into a string: no whitespace, "/" and non-ASCII text as they
// are, control characters escaped. Every document the engine writes goes through here.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "doc/json.hpp"

namespace norvale::policy::doc {

class JsonWriter {
public:
    JsonWriter() = default;
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the innermost object.
    void key(std::string_view name);
    // The same for a name that holds nothing JSON escapes (a record's own field names).
    void plain_key(std::string_view name) {
        separate();
        const std::size_t length = name.size() + 3;
        if (size_ + length > capacity_) grow(size_ + length);
        char* at = data_ + size_;
        *at++ = '"';
        std::memcpy(at, name.data(), name.size());
        at += name.size();
        *at++ = '"';
        *at = ':';
        size_ += length;
        need_comma_ = false;
    }

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void number(double value);
    void string(std::string_view value);
    // A whole JSON value, written compactly with its members in stored order.
    void value(const Json& value);

    // Room for `bytes` of text in all, so that a large document is not moved as it grows.
    void reserve(std::size_t bytes) {
        if (bytes > capacity_) grow(bytes);
    }

    // Writes from now on into `block`, a malloc allocation of `capacity` bytes that the writer takes
    // over; what it held is dropped.
    void adopt(char* block, std::size_t capacity);

    std::string_view text() const { return {data_, size_}; }
    std::string take();

    // The text in a malloc allocation of exactly its length (1 byte for an empty text), which the
    // caller frees with free(); the writer is left empty. Throws std::bad_alloc. The text is written
    // into an allocation that grows in place where it can, so a large document is not copied again.
    std::pair<char*, std::size_t> release();

private:
    friend void append_json_string(std::string& out, std::string_view text);

    // Appends `text` quoted to `out`, a JsonWriter or a std::string adapter.
    template <class Out>
    static void quote_into(Out& out, std::string_view text);
    // The text quoted, and a ':' after it when `colon`: at once when it holds nothing to escape.
    void quoted(std::string_view text, bool colon);

    // The small steps every value takes, inline: a document has many short values.
    void separate() {
        if (need_comma_) push(',');
        need_comma_ = true;
    }
    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        if (size_ + bytes.size() > capacity_) grow(size_ + bytes.size());
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void push(char c) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = c;
    }
    void grow(std::size_t needed);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool need_comma_ = false;
};

// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

}  // namespace norvale::policy::doc
