/*
 * Estimates the per-bin noise power of a channel on the analysis grid in three ways: from the
 * frames centred in a sample range, from a low quantile of each bin's power, or from runs of quiet
 * frames found by a level gate. Frames are read one at a time through GridFrames straight from the
 * channel, transformed by analyseFrame and reduced to bin powers. averageFramePower turns a list
 * of frame indices into the mean profile that both the range and the gate estimators return. The
 * quantile estimator picks its order statistic with chooseNoiseQuantile and scales it to a mean.
 */
#include "NoiseProfile.h"

#include "AnalysisGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace qarn::offline
{
namespace
{
// Floor for every reported bin power, equal to the default profile's value, so a silent bin never
// reads as exactly zero.
constexpr float minimumPower = 1e-12f;

// Checks only the window length, a non-null pointer and at least one sample. A channel shorter
// than a frame passes here, and each caller deals with it.
bool canAnalyse (const std::vector<float>& window, const float* samples, int length)
{
    return window.size() == (size_t) analysis::frameLength && samples != nullptr && length >= 1;
}

/** The frames of a channel on the analysis grid, each read straight from the
    channel when it is needed: a long channel is never copied for its padding. */
class GridFrames
{
public:
    GridFrames (const float* channel, int channelLength)
        : samples (channel),
          length (channelLength),
          frames (analysis::frameCount (channelLength))
    {
    }

    int count() const noexcept { return frames; }
    bool holds (int frame) const noexcept { return frame >= 0 && frame < frames; }

    /** Frame `frame` (one that `holds`); valid until the next read. */
    const float* read (int frame) noexcept
    {
        // The frame's start is computed in long long, so frame * hopSize cannot overflow int on a
        // long channel.
        readGridFrame (samples, length, analysis::leadPad, (long long) frame * analysis::hopSize, scratch.data(),
                       analysis::frameLength);
        return scratch.data();
    }

private:
    const float* samples;
    int length;
    int frames;
    // One buffer reused by every read, which is why a returned pointer is valid only until the
    // next read.
    std::vector<float> scratch = std::vector<float> (analysis::frameLength);
};

float binPower (const Complex& bin) { return bin.real() * bin.real() + bin.imag() * bin.imag(); }

// Frames whose centre sample lies in [from, to).
std::vector<int> framesCentredIn (long long from, long long to, int frames)
{
    // A frame counts by its centre alone, even when its edges reach outside [from, to).
    std::vector<int> list;
    for (int i = 0; i < frames; ++i)
        if (analysis::frameCentre (i) >= from && analysis::frameCentre (i) < to)
            list.push_back (i);
    return list;
}

// Level of every frame in dB: the sum of its bin powers.
std::vector<float> frameLevelsDb (const std::vector<float>& window, GridFrames& grid)
{
    FrameTransform transform (analysis::fftSize);
    std::vector<float> levels ((size_t) grid.count());
    for (int i = 0; i < grid.count(); ++i)
    {
        analyseFrame (window, grid.read (i), transform);
        double sum = 0.0;
        for (const auto& bin : transform.spectrum)
            sum += binPower (bin);
        // The 1e-20 keeps log10 finite for an all-zero frame. An overflowing frame can still give
        // inf or NaN, which orderable handles when sorting.
        levels[(size_t) i] = 10.0f * std::log10 ((float) sum + 1e-20f);
    }
    return levels;
}

// Levels and powers as sort keys: NaN (only from a frame that overflows) sorts
// as the loudest, which keeps the ordering a strict weak one.
float orderable (float x) { return std::isnan (x) ? std::numeric_limits<float>::infinity() : x; }

// Index of a percentile among count sorted values, rounded to nearest: count 101 and percentile
// 0.1 give 10. A NaN or non-positive position gives 0, and one at or past the end gives count - 1,
// so lroundf only ever sees in-range values.
int percentileIndex (int count, float percentile)
{
    const float position = (float) (count - 1) * percentile;
    if (! (position > 0.0f))
        return 0;
    if (position >= (float) (count - 1))
        return count - 1;
    return std::clamp ((int) std::lroundf (position), 0, count - 1);
}

// The shortest quiet run that counts, in frames (60 ms gives 7.5, so 8).
int minimumRunFrames (float minRunMs)
{
    // NaN, or one frame or less, gives 1. The 1e9 cap keeps lround in range for absurd settings.
    const double frames = (double) minRunMs * 0.001 * workingRate / analysis::hopSize;
    if (! (frames > 1.0))
        return 1;
    return (int) std::lround (std::min (frames, 1.0e9));
}

std::vector<int> quietRuns (const std::vector<float>& levelsDb, float threshold, int minRun)
{
    std::vector<int> frames;
    int runStart = -1;
    const int count = (int) levelsDb.size();
    // The loop runs to count inclusive, so a quiet run that reaches the last frame is still closed
    // and judged. A run shorter than minRun is dropped whole: with minRun 8, quiet frames 2 ... 9
    // are kept, 2 ... 8 are not.
    for (int i = 0; i <= count; ++i)
    {
        const bool quiet = i < count && levelsDb[(size_t) i] <= threshold;
        if (quiet && runStart < 0)
            runStart = i;
        if (! quiet && runStart >= 0)
        {
            if (i - runStart >= minRun)
                for (int j = runStart; j < i; ++j)
                    frames.push_back (j);
            runStart = -1;
        }
    }
    return frames;
}

// The k quietest frames, in time order (which of equal levels is taken does not
// matter to their mean).
std::vector<int> quietestFrames (const std::vector<float>& levelsDb, int k)
{
    std::vector<int> order (levelsDb.size());
    std::iota (order.begin(), order.end(), 0);
    // k must lie in 1 ... size. The caller passes min(max(3, minRun), count) with count >= 1.
    // Partitioning leaves the k quietest in front, and the sort then restores time order.
    std::nth_element (order.begin(), order.begin() + (k - 1), order.end(),
                      [&] (int a, int b)
                      { return orderable (levelsDb[(size_t) a]) < orderable (levelsDb[(size_t) b]); });
    order.resize ((size_t) k);
    std::sort (order.begin(), order.end());
    return order;
}
} // namespace

std::vector<float> averageFramePower (const std::vector<float>& window, const float* samples, int length,
                                      const std::vector<int>& frames)
{
    std::vector<float> sums (analysis::numBins, 0.0f);
    // A window of the wrong length gives all minimumPower without reading the samples.
    if (window.size() != (size_t) analysis::frameLength)
        return std::vector<float> (analysis::numBins, minimumPower);

    FrameTransform transform (analysis::fftSize);
    GridFrames grid (samples, length);
    int used = 0;
    for (int frame : frames)
    {
        // Skipped indices do not count in `used`. With none used, scale is 0 and every bin falls
        // to minimumPower.
        if (! grid.holds (frame))
            continue;
        analyseFrame (window, grid.read (frame), transform);
        for (int k = 0; k < analysis::numBins; ++k)
            sums[(size_t) k] += binPower (transform.spectrum[(size_t) k]);
        ++used;
    }

    const float scale = used > 0 ? 1.0f / (float) used : 0.0f;
    for (auto& s : sums)
        s = std::max (minimumPower, s * scale);
    return sums;
}

NoiseProfile estimateProfileFromRange (const std::vector<float>& window, const float* samples, int length, int start,
                                       int end)
{
    NoiseProfile profile;
    if (! canAnalyse (window, samples, length))
        return profile;

    const long long from = std::max (start, 0);
    const long long to = std::min (end, length);
    // An inverted range, or one lying outside the signal, leaves less than a frame and gives the
    // default profile.
    if (to - from < analysis::frameLength)
        return profile;

    const auto frames = framesCentredIn (from, to, analysis::frameCount (length));
    if (frames.empty())
        return profile;

    profile.power = averageFramePower (window, samples, length, frames);
    profile.noiseFrames = (int) frames.size();
    return profile;
}

NoiseQuantile chooseNoiseQuantile (int n, float startQuantile)
{
    // NaN takes the default quantile; anything else is clamped to 0.01 ... 0.9.
    const float q0 =
        std::isnan (startQuantile) ? DenoiseSettings {}.autoQuantile : std::clamp (startQuantile, 0.01f, 0.9f);
    const double r = 1.0 / std::sqrt ((double) std::max (n, 1));

    // Relative standard error of a mean power read from the pc-quantile of n
    // exponentially distributed powers; the lowest quantile with an error of at
    // most 41.25 % wins, else the one with the smallest error.
    NoiseQuantile choice;
    choice.p = q0;
    double best = std::numeric_limits<float>::max();
    // Steps from q0 up to 0.5. A start above 0.5 skips the loop, so choice.p stays q0. With n =
    // 100, r = 0.1 and pc = 0.1 give u ≈ 3.16 * 0.1 = 0.316, so 0.1 is taken at once.
    for (float c = q0; c <= 0.500001f; c += 0.01f)
    {
        const float pc = std::clamp (c, 0.01f, 0.5f);
        const double u = std::sqrt (pc / (1.0 - pc)) * r / -std::log1p (-(double) pc);
        if (u <= 0.4125)
        {
            choice.p = pc;
            break;
        }
        if (u < best)
        {
            best = u;
            choice.p = pc;
        }
    }

    // The p-quantile of an exponential distribution is mean * -ln(1 - p), so this factor turns the
    // quantile back into a mean: about 9.49 for p = 0.1.
    choice.meanFactor = 1.0 / -std::log1p (-(double) choice.p);
    // Truncated, not rounded: n = 100 and p = 0.1 give floor(9.9) = 9.
    choice.index = std::clamp ((int) ((float) (n - 1) * choice.p), 0, std::max (n - 1, 0));
    return choice;
}

NoiseProfile estimateProfileByQuantile (const std::vector<float>& window, const float* samples, int length,
                                        const DenoiseSettings& settings)
{
    NoiseProfile profile;
    if (! canAnalyse (window, samples, length))
        return profile;

    GridFrames grid (samples, length);
    const int frames = grid.count();
    // Decimation keeps n near 2048 at most: 10000 frames give step 4 and n = 2500. Frame i * step
    // is always below `frames`, so every read is held.
    const int step = std::max (1, frames / 2048);
    const int n = (frames + step - 1) / step;

    // Bin-major, so that every bin's n powers are one contiguous list. A NaN
    // power (only from an overflowing frame) is read as the loudest possible,
    // which keeps the selection's ordering valid.
    std::vector<float> powers ((size_t) n * analysis::numBins);
    FrameTransform transform (analysis::fftSize);
    for (int i = 0; i < n; ++i)
    {
        analyseFrame (window, grid.read (i * step), transform);
        for (int k = 0; k < analysis::numBins; ++k)
            powers[(size_t) k * (size_t) n + (size_t) i] = orderable (binPower (transform.spectrum[(size_t) k]));
    }

    const auto quantile = chooseNoiseQuantile (n, settings.autoQuantile);
    for (int k = 0; k < analysis::numBins; ++k)
    {
        float* list = powers.data() + (size_t) k * (size_t) n;
        // Selects only each bin's index-th smallest power rather than sorting the list. orderable
        // has removed NaN, so the comparison stays valid.
        std::nth_element (list, list + quantile.index, list + n);
        const double mean = (double) list[quantile.index] * settings.autoQuantileScale * quantile.meanFactor;
        profile.power[(size_t) k] = std::max (minimumPower, (float) mean);
    }
    profile.noiseFrames = n;
    return profile;
}

std::vector<int> selectQuietFrames (const std::vector<float>& levelsDb, const DenoiseSettings& settings, bool& fallback)
{
    fallback = false;
    const int count = (int) levelsDb.size();
    if (count == 0)
        return {};

    std::vector<float> sorted (levelsDb.size());
    std::transform (levelsDb.begin(), levelsDb.end(), sorted.begin(), orderable);
    std::sort (sorted.begin(), sorted.end());
    // The gate sits gateMarginDb above the chosen percentile of the orderable, sorted levels; with
    // the defaults that is 6 dB above the 10th percentile.
    const float threshold = sorted[(size_t) percentileIndex (count, settings.gatePercentile)] + settings.gateMarginDb;
    const int minRun = minimumRunFrames (settings.gateMinRunMs);

    auto frames = quietRuns (levelsDb, threshold, minRun);
    // Fewer than three quiet-run frames is too thin an estimate, so the quietest frames are used
    // instead and `fallback` is set.
    if (frames.size() >= 3)
        return frames;

    fallback = true;
    return quietestFrames (levelsDb, std::min (std::max (3, minRun), count));
}

NoiseProfile estimateProfileByEnergyGate (const std::vector<float>& window, const float* samples, int length,
                                          const DenoiseSettings& settings)
{
    NoiseProfile profile;
    if (! canAnalyse (window, samples, length))
        return profile;

    GridFrames grid (samples, length);
    const auto levels = frameLevelsDb (window, grid);
    // Writes the fallback flag straight into the returned profile.
    const auto frames = selectQuietFrames (levels, settings, profile.fallback);
    if (frames.empty())
        return profile;

    profile.power = averageFramePower (window, samples, length, frames);
    profile.noiseFrames = (int) frames.size();
    return profile;
}

} // namespace qarn::offline
