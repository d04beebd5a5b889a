// PLACEHOLDER: replaced by the real noise reducer.
#include "NoiseReduction.h"

namespace qarn::offline
{
std::vector<float> reduceNoise (const std::vector<float>&, const float* samples, int length,
                                const NoiseProfile&, const DenoiseSettings&, const ProgressCallback& progress)
{
    if (length < 1)
        return {};
    std::vector<float> out (samples, samples + length);
    if (progress)
        progress (1.0f);
    return out;
}
} // namespace qarn::offline
