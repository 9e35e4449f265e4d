#pragma once
// The browser's native-messaging framing on a pair of file descriptors: every message, either way,
// is a 4-byte length in the processor's byte order followed by that many bytes of UTF-8 JSON. The
// framing never looks inside the JSON. All operations block on the caller's thread and keep no
// state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::browser::NativeMessagingFraming {

// The largest length prefix accepted from the browser (0 is refused as well).
inline constexpr std::uint32_t maxInboundBytes = 1048576;
// The largest payload framed for the browser.
inline constexpr std::int64_t maxOutboundBytes = 1048576;

struct ReadResult {
    enum class Kind {
        frame,          // a whole frame's payload, without the prefix
        invalidLength,  // the prefix was 0 or above maxInboundBytes; nothing of the payload was read
        endOfStream,    // the input ended (or failed) before the first byte of a frame
        truncated,      // the input ended (or failed) inside the prefix or the payload
    };

    Kind kind = Kind::endOfStream;
    std::string payload{};     // frame only
    std::uint32_t length = 0;  // invalidLength only: the refused prefix value

    static ReadResult frame(std::string payload) { return {Kind::frame, std::move(payload), 0}; }
    static ReadResult invalidLength(std::uint32_t length) { return {Kind::invalidLength, {}, length}; }
    static ReadResult endOfStream() { return {Kind::endOfStream, {}, 0}; }
    static ReadResult truncated() { return {Kind::truncated, {}, 0}; }

    bool operator==(const ReadResult&) const = default;
};

// Reads one frame from `fd`. The length is checked before a payload buffer is made, so at most one
// buffer of at most maxInboundBytes is allocated. An interrupted read is retried; any other read
// error counts as the end of the input. After invalidLength the stream is not resynchronised.
ReadResult readFrame(int fd);

// The payload behind its length prefix; none when it is longer than maxOutboundBytes.
std::optional<std::string> encode(std::string_view payload);

// Writes all of `bytes` to `fd`, continuing after short and interrupted writes. False on any other
// write error; what was written by then stays written.
bool writeAll(std::string_view bytes, int fd);

}  // namespace norvale::browser::NativeMessagingFraming
