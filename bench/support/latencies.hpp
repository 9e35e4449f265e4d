#pragma once
// Latency percentiles of a benchmark's samples.

#include <cstddef>
#include <vector>

namespace norvale::bench {

// The sample at fraction `p` (0 to 1) of `sorted` (ascending), rounded down; 0 when empty.
inline double percentileOfSorted(const std::vector<double>& sorted, double p) {
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

}  // namespace norvale::bench
