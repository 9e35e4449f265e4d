#pragma once
// The native host's frame loop: read a frame from the browser, hand it to the session, write the
// replies back, until the input ends or something breaks.

#include <string_view>

#include "native_host/lumisk_native_host_session.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::browser::LumiskNativeHost {

enum class ExitReason {
    endOfStream,         // the browser closed the port between frames
    truncatedFrame,      // the input ended inside a frame
    invalidFrameLength,  // a length prefix of 0 or above the inbound limit
    writeFailed,         // a reply could not be written
};

// "stdin_eof", "truncated_frame", "invalid_frame_length", "stdout_write_failed".
std::string_view rawValue(ExitReason reason);

// The process's exit status for `reason`: 0 for the end of the input between frames, else 1.
int exitStatus(ExitReason reason);

// Runs the loop on the two descriptors until it ends, and says why. A reply too large to frame is
// logged and dropped; the loop goes on.
ExitReason run(int input, int output, LumiskNativeHostSession& session, const platform::Logger& logger);

}  // namespace norvale::browser::LumiskNativeHost
