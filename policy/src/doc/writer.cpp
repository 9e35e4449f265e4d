#include "doc/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "doc/stop_bytes.hpp"

namespace norvale::policy::doc {

template <class Out>
void JsonWriter::quote_into(Out& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push('"');
    std::size_t run_start = 0;
    for (std::size_t i = first_stop_byte<BeyondAscii::passes>(text); i < text.size();
         i = first_stop_byte<BeyondAscii::passes>(text, run_start)) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(std::string_view(escaped, sizeof escaped));
            }
        }
    }
    out.append(text.substr(run_start));
    out.push('"');
}

namespace {

// A std::string with the two calls quote_into makes.
struct StringOut {
    std::string& text;
    void push(char c) { text.push_back(c); }
    void append(std::string_view bytes) { text.append(bytes); }
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    StringOut to{out};
    JsonWriter::quote_into(to, text);
}

JsonWriter::~JsonWriter() { std::free(data_); }

void JsonWriter::adopt(char* block, std::size_t capacity) {
    std::free(data_);
    data_ = block;
    size_ = 0;
    capacity_ = block == nullptr ? 0 : capacity;
    need_comma_ = false;
}

std::string JsonWriter::take() {
    std::string out(data_, size_);
    size_ = 0;
    need_comma_ = false;
    return out;
}

std::pair<char*, std::size_t> JsonWriter::release() {
    const std::size_t length = size_;
    // Exactly the length: the caller may free it knowing nothing else.
    void* exact = std::realloc(data_, length == 0 ? 1 : length);
    if (exact == nullptr) throw std::bad_alloc();
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    need_comma_ = false;
    return {static_cast<char*>(exact), length};
}

void JsonWriter::grow(std::size_t needed) {
    std::size_t capacity = capacity_ < 256 ? 256 : capacity_;
    while (capacity < needed) capacity *= 2;
    // realloc remaps a block that has pages of its own instead of copying it, but a block from the
    // heap is copied: a document known to be large reserves its room at once.
    void* larger = std::realloc(data_, capacity);
    if (larger == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(larger);
    capacity_ = capacity;
}

void JsonWriter::quoted(std::string_view text, bool colon) {
    if (first_stop_byte<BeyondAscii::passes>(text) != text.size()) {
        quote_into(*this, text);
        if (colon) push(':');
        return;
    }
    const std::size_t length = text.size() + (colon ? 3 : 2);
    if (size_ + length > capacity_) grow(size_ + length);
    char* at = data_ + size_;
    *at++ = '"';
    std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    if (colon) *at = ':';
    size_ += length;
}

void JsonWriter::begin_object() {
    separate();
    push('{');
    need_comma_ = false;
}

void JsonWriter::end_object() {
    push('}');
    need_comma_ = true;
}

void JsonWriter::begin_array() {
    separate();
    push('[');
    need_comma_ = false;
}

void JsonWriter::end_array() {
    push(']');
    need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
    separate();
    quoted(name, /*colon=*/true);
    need_comma_ = false;
}

void JsonWriter::null() {
    separate();
    append("null");
}

void JsonWriter::boolean(bool value) {
    separate();
    append(value ? "true" : "false");
}

void JsonWriter::integer(std::int64_t value) {
    separate();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    append(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    separate();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    append(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void JsonWriter::number(double value) {
    separate();
    if (!std::isfinite(value)) {
        append("null");  // JSON has no form for these
        return;
    }
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
    append(digits);
    // Keep a float recognisable as one when it happens to be whole.
    if (digits.find_first_of(".eE") == std::string_view::npos) append(".0");
}

void JsonWriter::string(std::string_view value) {
    separate();
    quoted(value, /*colon=*/false);
}

void JsonWriter::value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: null(); break;
        case Json::value_t::boolean: boolean(value.get<bool>()); break;
        case Json::value_t::number_integer: integer(value.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: unsigned_integer(value.get<std::uint64_t>()); break;
        case Json::value_t::number_float: number(value.get<double>()); break;
        case Json::value_t::string: string(value.get_ref<const std::string&>()); break;
        case Json::value_t::array:
            begin_array();
            for (const Json& item : value) this->value(item);
            end_array();
            break;
        case Json::value_t::object:
            begin_object();
            for (const auto& [name, item] : value.items()) {
                key(name);
                this->value(item);
            }
            end_object();
            break;
        case Json::value_t::binary: null(); break;
    }
}

}  // namespace norvale::policy::doc
