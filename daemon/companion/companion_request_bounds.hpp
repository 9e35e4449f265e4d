#pragma once
// How long each field of a companion request may be. Every text a child's agent or browser sends
// ends up in a store, a log line or an upload of the daemon, so a request whose texts outgrow what
// their kind can honestly need is refused whole, with the field named in the answer, before any
// part of it is kept.

#include <cstddef>
#include <optional>
#include <string>

#include "norvale/contracts/companion_request.hpp"

namespace norvale::daemon::CompanionRequestBounds {

inline constexpr std::size_t maxHostBytes = 253;       // a host name, as DNS bounds it
inline constexpr std::size_t maxPathBytes = 4096;      // an executable path, as the kernel bounds it
inline constexpr std::size_t maxKeyBytes = 8192;       // a tracking key, which may name a path
inline constexpr std::size_t maxNameBytes = 255;       // an app's name, as a file name is bounded
inline constexpr std::size_t maxIdBytes = 128;         // request, decision and message ids
inline constexpr std::size_t maxWordBytes = 64;        // commands, actions, outcomes, kinds, browsers, versions
inline constexpr std::size_t maxTextBytes = 1024;      // a reason, a chosen answer to guidance
inline constexpr std::size_t maxWebVisits = 1024;      // web visits or pools in one request

// The first field of `request` beyond its bound, as the text of the refusal ("webVisits[3].host
// has 1048576 bytes, at most 253 are taken"); none when every field is within bounds.
std::optional<std::string> firstExcess(const contracts::CompanionPipeRequest& request);

}  // namespace norvale::daemon::CompanionRequestBounds
