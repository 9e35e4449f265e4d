#include "util/warning_thresholds.hpp"

#include <algorithm>

namespace norvale::policy {

std::vector<std::int32_t> normalize_warning_thresholds(std::vector<std::int32_t> thresholds) {
    std::erase_if(thresholds, [](std::int32_t value) { return value < 1; });
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    return thresholds;
}

}  // namespace norvale::policy
