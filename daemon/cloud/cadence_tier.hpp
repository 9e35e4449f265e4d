#pragma once
// The service's cadence tier as the client holds it: the tier's token and the interval overrides it
// names. The client starts on the built-in tier, token "0" with no overrides.

#include <cstdint>
#include <map>
#include <string>

namespace norvale::daemon {

struct CadenceTier {
    std::string token = "0";
    std::map<std::string, std::int64_t> seconds{};  // interval overrides by key

    bool operator==(const CadenceTier&) const = default;

    static CadenceTier builtIn() { return {}; }
};

}  // namespace norvale::daemon
