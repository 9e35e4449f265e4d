#pragma once

#include <cstdint>
#include <vector>

namespace norvale::policy {

// The warning thresholds (seconds of quota left) that can fire: values of at least 1, ascending,
// each once.
std::vector<std::int32_t> normalize_warning_thresholds(std::vector<std::int32_t> thresholds);

}  // namespace norvale::policy
