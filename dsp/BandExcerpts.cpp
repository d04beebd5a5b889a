/*
 * Serves stretches of a band-filtered channel, either from a held vector or from a block filter
 * that remakes blocks on demand. The periodicity and meanSquare measures clip their range to the
 * channel first.
 */
#include "BandExcerpts.h"

#include <algorithm>

namespace qarn::offline
{

BandExcerpts::BandExcerpts (std::vector<double> values)
    : length ((int) values.size()),
      whole (std::move (values))
{
}

BandExcerpts::BandExcerpts (ZeroPhaseBlockFilter filter)
    : length (filter.size()),
      blocks (std::move (filter))
{
}

BandExcerpts BandExcerpts::filtered (const float* raw, int numSamples, double fs, double lowHz, double highHz)
{
    BiquadSections sections;
    designBandSections (fs, lowHz, highHz, 4, sections);
    return BandExcerpts (ZeroPhaseBlockFilter (raw, numSamples, std::move (sections), 0));
}

const double* BandExcerpts::stretch (int begin, int end) const
{
    // Block mode takes precedence, and the whole vector is empty in that mode.
    if (blocks)
        return blocks->stretch (begin, end);
    return whole.data() + begin;
}

double BandExcerpts::periodicity (int from, int to, int minLag, int maxLag) const
{
    // The stretch clipped to the channel, as the whole-channel measure clips it.
    const int begin = std::max (0, from), end = std::min (to, length);
    if (end <= begin)
        return 0.0;
    // The pointer already starts at begin, so the measure covers 0 to end - begin. For example,
    // from -10 and to 100 on a 50-sample channel read samples 0 to 49.
    return offline::periodicity (stretch (begin, end), end - begin, 0, end - begin, minLag, maxLag);
}

double BandExcerpts::meanSquare (int from, int to) const
{
    const int begin = std::max (0, from), end = std::min (to, length);
    if (end <= begin)
        return 0.0;
    return offline::meanSquare (stretch (begin, end), end - begin, 0, end - begin);
}

} // namespace qarn::offline
