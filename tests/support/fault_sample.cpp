// The fault loops' sample of points.
#include "tests/support/fault_sample.h"

#include <algorithm>
#include <cstdlib>

namespace testing_support {

// Picks which numbered points a fault loop tries: FaultSampleCap supplies the cap, and EvenSample
// turns it into ascending points, all of them when the cap is 0.
std::vector<std::int64_t> EvenSample(std::int64_t count, std::int64_t cap) {
  std::vector<std::int64_t> points;
  if (count <= 0) return points;
  if (cap <= 0 || count <= cap) {
    for (std::int64_t i = 1; i <= count; ++i) points.push_back(i);
    return points;
  }
  // Division rounds down: count 11 and cap 4 give 1, 4, 7, 11.
  for (std::int64_t i = 0; i < cap; ++i) points.push_back(1 + i * (count - 1) / (cap - 1));
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

std::int64_t FaultSampleCap(std::int64_t default_cap) {
  const char* text = std::getenv("KALORIX_FAULT_SAMPLE");
  // Text that is no number reads as 0, which means all points.
  return text != nullptr ? std::atoll(text) : default_cap;
}

}  // namespace testing_support
