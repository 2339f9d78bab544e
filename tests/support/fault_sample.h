// Which fault points a loop tries: an even sample of each kind's points.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

// The points to try out of `count` (1-based): all of them, or `cap` spread evenly with the first
// and the last.
std::vector<std::int64_t> EvenSample(std::int64_t count, std::int64_t cap);

// How many points of a kind a loop tries: KALORIX_FAULT_SAMPLE when set (0: all), else
// `default_cap`.
std::int64_t FaultSampleCap(std::int64_t default_cap);

}  // namespace testing_support
