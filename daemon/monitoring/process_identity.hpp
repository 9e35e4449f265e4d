#pragma once
// What tells a process apart from a later one that is given the same process id: its effective
// user id and the instant it started.

#include <cstdint>

namespace norvale::daemon {

struct ProcessIdentity {
    std::uint32_t uid = 0;           // the effective user id
    std::uint64_t startMicros = 0;   // the start, in microseconds since the Unix epoch

    bool operator==(const ProcessIdentity&) const = default;
};

}  // namespace norvale::daemon
