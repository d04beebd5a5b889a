#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

// Small fixtures for the de-pop tests: a low tone burst like a plosive's air
// blast, and sustained voiced material (a harmonic series) to hide it in.

namespace qarn::offline::test
{

/** Adds a tone of `hz` under a Hann envelope of `length` samples, starting at
    `at`, with peak amplitude `amplitude`. */
inline void addHannBurst (std::vector<float>& x, int at, int length, double hz, double fs, float amplitude)
{
    for (int k = 0; k < length && at + k < (int) x.size(); ++k)
    {
        const double env = 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * k / length));
        x[(size_t) (at + k)] += (float) (amplitude * env * std::sin (2.0 * std::numbers::pi * hz * k / fs));
    }
}

/** Harmonics 1 ... 6 of f0 with amplitudes amplitude / k, faded in over 20 ms
    from `from` and lasting to the end: a steady vowel. */
inline void addVoicedTone (std::vector<float>& x, int from, double f0, double fs, float amplitude)
{
    const int fade = (int) (0.02 * fs);
    for (int i = from; i < (int) x.size(); ++i)
    {
        const int k = i - from;
        const double env = k < fade ? 0.5 * (1.0 - std::cos (std::numbers::pi * k / fade)) : 1.0;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin (2.0 * std::numbers::pi * h * f0 * k / fs) / h;
        x[(size_t) i] += (float) (amplitude * env * v);
    }
}

} // namespace qarn::offline::test
