// The median of a benchmark's runs: the middle one, or the mean of the two middle ones.
#pragma once

#include <algorithm>
#include <vector>

namespace quillmoor::bench {

// 0 for no runs.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace quillmoor::bench
