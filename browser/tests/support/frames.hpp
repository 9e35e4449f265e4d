#pragma once
// Test support: frames as the browser writes them.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "native_host/native_messaging_framing.hpp"

namespace norvale::browser::testing {

// A length prefix in the processor's byte order, whatever the value.
inline std::string lengthPrefix(std::uint32_t length) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

// `payload` behind its length prefix.
inline std::string framed(std::string_view payload) { return lengthPrefix(static_cast<std::uint32_t>(payload.size())) + std::string(payload); }

}  // namespace norvale::browser::testing
