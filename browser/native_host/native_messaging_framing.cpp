#include "native_host/native_messaging_framing.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norvale/platform/write_all.hpp"

namespace norvale::browser::NativeMessagingFraming {
namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

// Up to `count` bytes from `fd` into `buffer`, stopping early at the end of the input or on a read
// error other than an interrupted call. Returns how many bytes arrived.
std::size_t readUpTo(int fd, char* buffer, std::size_t count) {
    std::size_t received = 0;
    while (received < count) {
        const ssize_t got = ::read(fd, buffer + received, count - received);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (got == 0) break;
        received += static_cast<std::size_t>(got);
    }
    return received;
}

}  // namespace

ReadResult readFrame(int fd) {
    char prefix[kPrefixBytes];
    const std::size_t prefixBytes = readUpTo(fd, prefix, kPrefixBytes);
    if (prefixBytes == 0) return ReadResult::endOfStream();
    if (prefixBytes < kPrefixBytes) return ReadResult::truncated();

    std::uint32_t length = 0;
    std::memcpy(&length, prefix, kPrefixBytes);
    if (length == 0 || length > maxInboundBytes) return ReadResult::invalidLength(length);

    std::string payload(length, '\0');
    if (readUpTo(fd, payload.data(), length) < length) return ReadResult::truncated();
    return ReadResult::frame(std::move(payload));
}

std::optional<std::string> encode(std::string_view payload) {
    if (static_cast<std::int64_t>(payload.size()) > maxOutboundBytes) return std::nullopt;
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string framed(kPrefixBytes + payload.size(), '\0');
    std::memcpy(framed.data(), &length, kPrefixBytes);
    std::memcpy(framed.data() + kPrefixBytes, payload.data(), payload.size());
    return framed;
}

bool writeAll(std::string_view bytes, int fd) { return platform::writeAll(fd, bytes); }

}  // namespace norvale::browser::NativeMessagingFraming
