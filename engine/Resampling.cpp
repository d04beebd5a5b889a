// PLACEHOLDER: replaced by the real aligned resampler.
#include "Resampling.h"

namespace qarn::offline
{
LatencyPlan makeLatencyPlan (double, double) noexcept { return {}; }
std::vector<float> resample (const std::vector<float>& input, double, double) { return input; }
} // namespace qarn::offline
