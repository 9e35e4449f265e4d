#pragma once

#include <cstdint>
#include <optional>

namespace norvale::daemon {

// Who a local client is, as the kernel vouches for it: the socket's peer credentials (or, for the
// web filter's listener, its connection's). The uid is the caller's only identity: the request
// handler takes its decimal form as the subject, and nothing in a request can name another account.
struct CompanionCaller {
    std::uint32_t uid = 0;
    std::optional<std::int32_t> pid{};  // absent when unknown

    bool operator==(const CompanionCaller&) const = default;
};

}  // namespace norvale::daemon
