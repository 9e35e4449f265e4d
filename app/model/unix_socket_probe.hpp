#pragma once
// Whether something accepts connections on a Unix-domain stream socket: a connect and nothing
// else, never sent to or read from.

#include <string_view>

namespace norvale::app {

// True when a connect to the socket at `path` succeeds at once. A path too long for the socket
// address (with its terminating zero) answers false without any connect. The connect never waits:
// a listener whose queue is full counts as unreachable rather than stalling the caller.
bool canConnectToSocket(std::string_view path);

}  // namespace norvale::app
