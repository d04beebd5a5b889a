// PLACEHOLDER: replaced by the real estimators.
#include "NoiseProfile.h"

namespace qarn::offline
{
NoiseProfile estimateProfileFromRange (const std::vector<float>&, const float*, int, int, int) { return {}; }
NoiseProfile estimateProfileByQuantile (const std::vector<float>&, const float*, int, const DenoiseSettings&) { return {}; }
NoiseProfile estimateProfileByEnergyGate (const std::vector<float>&, const float*, int, const DenoiseSettings&) { return {}; }
std::vector<int> selectQuietFrames (const std::vector<float>&, const DenoiseSettings&, bool& fallback) { fallback = false; return {}; }
std::vector<float> averageFramePower (const std::vector<float>&, const std::vector<float>&, const std::vector<int>&) { return std::vector<float> (1025, 1e-12f); }
} // namespace qarn::offline
