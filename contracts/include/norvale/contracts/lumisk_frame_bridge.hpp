#pragma once
// The translation between the web-filter extension's frames and companion requests and responses.
// Inbound frames are JSON objects with a "type" and snake_case keys; each usable one becomes one
// companion request. A response comes back as one "verdict" frame per web verdict. Pure functions:
// no I/O, no state, no failures (a frame that cannot be used yields no request).

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/companion_response.hpp"

namespace norvale::contracts::LumiskFrameBridge {

// The most visits that one "web_activity" request carries.
inline constexpr std::size_t maxPools = 20;

// The request for one decoded frame: "hello" and "heartbeat" become "lumisk_liveness", "web_visit"
// one visit, "web_activity" up to `maxPools` visits, "web_verdict_result" a verdict result.
// `defaultBrowser` stands in wherever the frame names no browser. None for a frame that is not an
// object, has no known "type" (compared exactly), or lacks a key its kind requires.
std::optional<CompanionPipeRequest> request(const coding::Json& frame, std::string_view defaultBrowser);

// One frame {"type": "verdict", "host", "tracking_key", "action", "message", and
// "remaining_seconds" / "decision_id" when the verdict has them} per web verdict, in order; none
// for an absent response.
std::vector<coding::Json> verdictFrames(const std::optional<CompanionPipeResponse>& response);

// {"messages": verdictFrames(response)}: what the Safari side hands back to its extension.
coding::Json reply(const std::optional<CompanionPipeResponse>& response);

}  // namespace norvale::contracts::LumiskFrameBridge
