#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "companion/companion_socket_error.hpp"
#include "norvale/platform/unix_socket.hpp"

namespace norvale::daemon {

// The most request bytes taken in while no newline has come.
inline constexpr std::size_t companionRequestCapBytes = 2'097'152;

// Reads one request line from a non-blocking connection: the bytes before the first newline
// (anything after it is ignored), or empty bytes when the peer ended its input without sending
// anything. Fails with requestReadTimeout when `deadline` comes first, with payloadTooLarge when
// more than `capBytes` have come without a newline (checked only after a read that brought no
// newline), and with bindFailed("missing request terminator") when the input ends, or breaks off,
// after some bytes but before a newline.
std::expected<std::string, CompanionSocketError> readCompanionRequest(const platform::UniqueFd& connection,
                                                                      platform::SocketDeadline deadline,
                                                                      std::size_t capBytes = companionRequestCapBytes);

}  // namespace norvale::daemon
