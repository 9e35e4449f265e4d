#pragma once
// Sending on a stream socket without ever waiting: what sendWithoutWaiting and the write finisher
// share.

#include <cstddef>
#include <string_view>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

struct NonblockingSend {
    std::size_t sent = 0;  // bytes the socket took
    bool refused = false;  // it stopped for another reason than a full socket (the peer is gone)
};

// As much of `bytes` as the socket takes now, never raising SIGPIPE; an interrupted send is retried.
NonblockingSend sendWhatFits(const UniqueFd& socket, std::string_view bytes);

}  // namespace norvale::platform
