#pragma once
// Test helpers for calling the C interface: a result buffer that frees itself and can tell whether
// a call wrote it at all, and the exact bytes of an "error" document.

#include <cstdint>
#include <string>
#include <string_view>

#include "norvale_policy_core.h"

namespace norvale::policy::testing_c {

// A NorvaleBuffer that starts with values no call writes, so a test can see that it was left alone,
// and that frees what a call wrote into it.
class Buffer {
public:
    Buffer() : raw_{untouched_pointer(), kUntouchedLength} {}
    ~Buffer() { release(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    NorvaleBuffer* out() {
        release();
        return &raw_;
    }
    bool untouched() const { return raw_.pointer == untouched_pointer() && raw_.length == kUntouchedLength; }
    std::string text() const {
        if (untouched() || raw_.pointer == nullptr) return "<no document>";
        return std::string(reinterpret_cast<const char*>(raw_.pointer), raw_.length);
    }

private:
    static constexpr std::size_t kUntouchedLength = 0x5a5a;
    static std::uint8_t* untouched_pointer() {
        static std::uint8_t marker = 0;
        return &marker;
    }
    void release() {
        if (!untouched()) norvale_core_free_buffer(raw_.pointer, raw_.length);
        raw_ = NorvaleBuffer{untouched_pointer(), kUntouchedLength};
    }

    NorvaleBuffer raw_;
};

inline std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The error document the library writes for `code` and `message`.
inline std::string error_document(std::string_view code, std::string_view message) {
    return R"({"schema_version":1,"type":"error","error_code":)" + json_quoted(code) +
           R"(,"message":)" + json_quoted(message) + R"(,"retryable":false})";
}

inline const std::uint8_t* bytes(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace norvale::policy::testing_c
