#include "norvale/platform/wall_clock.hpp"

namespace norvale::platform {

WallTime SystemWallClock::now() const {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace norvale::platform
