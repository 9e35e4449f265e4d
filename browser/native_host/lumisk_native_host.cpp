#include "native_host/lumisk_native_host.hpp"

#include <string>

#include "native_host/native_messaging_framing.hpp"

namespace norvale::browser::LumiskNativeHost {

std::string_view rawValue(ExitReason reason) {
    switch (reason) {
        case ExitReason::endOfStream: return "stdin_eof";
        case ExitReason::truncatedFrame: return "truncated_frame";
        case ExitReason::invalidFrameLength: return "invalid_frame_length";
        case ExitReason::writeFailed: return "stdout_write_failed";
    }
    return "stdout_write_failed";
}

int exitStatus(ExitReason reason) { return reason == ExitReason::endOfStream ? 0 : 1; }

ExitReason run(int input, int output, LumiskNativeHostSession& session, const platform::Logger& logger) {
    using Kind = NativeMessagingFraming::ReadResult::Kind;
    for (;;) {
        const auto read = NativeMessagingFraming::readFrame(input);
        switch (read.kind) {
            case Kind::invalidLength:
                logger.error("invalid_frame_length length=" + std::to_string(read.length));
                return ExitReason::invalidFrameLength;
            case Kind::endOfStream: return ExitReason::endOfStream;
            case Kind::truncated: return ExitReason::truncatedFrame;
            case Kind::frame: break;
        }
        for (const std::string& reply : session.handle(read.payload)) {
            const auto framed = NativeMessagingFraming::encode(reply);
            if (!framed) {
                logger.error("verdict_frame_too_large bytes=" + std::to_string(reply.size()));
                continue;
            }
            if (!NativeMessagingFraming::writeAll(*framed, output)) return ExitReason::writeFailed;
        }
    }
}

}  // namespace norvale::browser::LumiskNativeHost
