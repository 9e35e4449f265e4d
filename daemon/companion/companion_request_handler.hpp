#pragma once

#include <optional>

#include "companion/companion_caller.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/companion_response.hpp"

namespace norvale::daemon {

// Answers one decoded companion request. The socket server and the web filter's listener call it
// from many threads at once; an implementation keeps no state of its own between calls.
class CompanionRequestHandler {
public:
    virtual ~CompanionRequestHandler() = default;
    // Always answers; a refused or failed request is told in the response. `caller` is absent when
    // the peer could not be identified.
    virtual contracts::CompanionPipeResponse handle(const contracts::CompanionPipeRequest& request,
                                                    const std::optional<CompanionCaller>& caller) = 0;
};

}  // namespace norvale::daemon
