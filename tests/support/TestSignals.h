/*
 * Builds repeatable test signals and measures their level: seeded Gaussian noise, sampled sines,
 * in-place mixing, RMS, and conversion of a ratio to decibels. Within one standard library, the
 * noise depends only on its length, deviation and seed, so a seed replays the same samples.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

// Test signals. Every random signal takes an explicit seed so that a failing
// case can be replayed exactly.

namespace qarn::offline::test
{

inline std::vector<float> whiteNoise (int length, float standardDeviation, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, standardDeviation);
    std::vector<float> out ((size_t) length);
    for (auto& v : out)
        v = dist (rng);
    return out;
}

inline std::vector<float> sine (int length, double frequencyHz, double sampleRate, float amplitude, double phase = 0.0)
{
    std::vector<float> out ((size_t) length);
    for (int n = 0; n < length; ++n)
        out[(size_t) n] = amplitude * (float) std::sin (2.0 * std::numbers::pi * frequencyHz * n / sampleRate + phase);
    return out;
}

/** a[i] += b[i] over the common length. */
inline void addInto (std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
}

inline double rms (const float* x, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) x[i] * x[i];
    // A zero or negative count gives 0 instead of dividing by zero.
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

inline double rms (const std::vector<float>& x) { return rms (x.data(), (int) x.size()); }

// A ratio of 0.5 gives about -6.02 dB, and a ratio of 0 gives negative infinity from log10.
inline double toDb (double ratio) { return 20.0 * std::log10 (ratio); }

} // namespace qarn::offline::test
