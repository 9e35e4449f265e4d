#pragma once
// The text of one companion answer, written straight from the records' field descriptions into one
// string, without the JSON tree the companion coding's encoder builds first: building, writing and
// freeing that tree cost more than the rest of a poll, which every agent makes every few seconds.
//
// The text is byte for byte what CompanionCoding's encoder writes: one line, keys sorted, "/" not
// escaped, control characters escaped, invalid UTF-8 replaced with U+FFFD, timestamps in UTC with
// milliseconds, absent optional fields left out. The companion records hold no real numbers, the
// one thing that encoder may refuse, so writing never fails.

#include <string>

#include "norvale/contracts/companion_response.hpp"

namespace norvale::daemon {

// The answer's one-line text, without the newline that ends it on the socket.
std::string companionResponseText(const contracts::CompanionPipeResponse& response);

}  // namespace norvale::daemon
