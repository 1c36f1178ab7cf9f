/*
 * Sorts a copy of the samples, so callers keep their order, and yields 0 for an empty set.
 */
#pragma once
// Order statistics over repeated measurements.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench {

// Nearest-rank percentile, p in [0, 100].
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Of 4 values p = 50 gives rank 2, the lower middle one, without averaging; p = 0 gives rank
    // 0, which is read as the first.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[rank == 0 ? 0 : rank - 1];
}

inline double median(const std::vector<double>& values) { return percentile(values, 50.0); }

inline double maximum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

}  // namespace bench
