#include "AnalysisGrid.h"

#include <cmath>
#include <numbers>

namespace qarn::offline
{

std::vector<float> analysisWindow()
{
    std::vector<float> window (analysis::frameLength);
    for (int n = 0; n < analysis::frameLength; ++n)
    {
        const double hann = 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * n / analysis::frameLength));
        window[(size_t) n] = static_cast<float> (std::sqrt (hann));
    }
    return window;
}

} // namespace qarn::offline
