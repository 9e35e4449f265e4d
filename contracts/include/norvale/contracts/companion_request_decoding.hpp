#pragma once
// How the daemon reads the request of a local client, whom it cannot trust: as every companion
// record is read, and bounded in how much it may hold before any of it is built.

#include <cstddef>
#include <expected>
#include <string_view>

#include "norvale/contracts/coding/coding_error.hpp"
#include "norvale/contracts/companion_request.hpp"

namespace norvale::contracts::CompanionCoding {

// The most values the daemon reads of one request: far more than a request of the largest kind
// holds (its web visits or pools), far fewer than the request cap could carry as tiny values.
inline constexpr std::size_t maxRequestValues = 16'384;

// The request in `text`, read as makeDecoder() reads it; a text of more than maxRequestValues
// values fails as corrupted data, unread.
std::expected<CompanionPipeRequest, coding::CodingError> decodeRequest(std::string_view text);

}  // namespace norvale::contracts::CompanionCoding
