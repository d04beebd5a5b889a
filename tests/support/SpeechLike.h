#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

// A cheap, seeded stand-in for recorded speech, for tests and benchmarks:
// a source-filter voice (a glottal pulse train with a falling spectrum, through
// three formant resonators) in syllables of 120-350 ms with gliding pitch,
// fricatives of high-passed noise, and pauses, over a steady noise floor.
// Plus damage to put on it: clicks and low-frequency pops at known places.

namespace qarn::offline::test
{

struct SpeechLikeOptions
{
    double sampleRate = 48000.0;
    double seconds = 10.0;
    float noiseRms = 0.002f;  // steady background noise
    float voiceLevel = 0.25f; // rough peak level of voiced syllables
    std::uint32_t seed = 1;
};

namespace detail
{
// Two-pole resonator with unity peak gain at its centre frequency.
struct Resonator
{
    Resonator (double hz, double bandwidthHz, double fs)
    {
        const double r = std::exp (-std::numbers::pi * bandwidthHz / fs);
        a1 = 2.0 * r * std::cos (2.0 * std::numbers::pi * hz / fs);
        a2 = -r * r;
        gain = 1.0 - r;
    }
    double process (double x)
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
    double a1, a2, gain, y1 = 0.0, y2 = 0.0;
};
} // namespace detail

inline std::vector<float> speechLike (const SpeechLikeOptions& o)
{
    const double fs = o.sampleRate;
    const int total = (int) std::lround (o.seconds * fs);
    std::vector<float> out ((size_t) std::max (total, 0), 0.0f);
    std::mt19937 rng (o.seed);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    std::normal_distribution<double> gauss (0.0, 1.0);

    int pos = (int) (0.2 * fs);
    while (pos < total)
    {
        const double kind = uni (rng);
        if (kind < 0.6) // voiced syllable
        {
            const int len = (int) ((0.12 + 0.23 * uni (rng)) * fs);
            const double f0Start = 100.0 + 150.0 * uni (rng);
            const double f0End = f0Start * (0.8 + 0.4 * uni (rng));
            const double formants[3][2] = { { 400.0 + 500.0 * uni (rng), 80.0 },
                                            { 1000.0 + 1200.0 * uni (rng), 120.0 },
                                            { 2300.0 + 900.0 * uni (rng), 180.0 } };
            // Low-pass, two poles twice: a falling source spectrum. Each resonator
            // keeps its own state; feeding one resonator its own output within a
            // sample makes an unstable loop that overflows to NaN.
            detail::Resonator tilt (0.0, 600.0, fs);
            detail::Resonator tilt2 (0.0, 600.0, fs);
            detail::Resonator f1 (formants[0][0], formants[0][1], fs);
            detail::Resonator f2 (formants[1][0], formants[1][1], fs);
            detail::Resonator f3 (formants[2][0], formants[2][1], fs);
            double phase = 0.0;
            std::vector<double> raw ((size_t) len);
            double peak = 1e-12;
            for (int n = 0; n < len; ++n)
            {
                const double t = (double) n / len;
                const double f0 = f0Start + (f0End - f0Start) * t;
                phase += f0 / fs;
                double source = 0.0;
                if (phase >= 1.0)
                {
                    phase -= 1.0;
                    source = 1.0;
                }
                const double s = tilt2.process (tilt.process (source));
                const double v = f1.process (s) + 0.5 * f2.process (s) + 0.25 * f3.process (s);
                raw[(size_t) n] = v;
                peak = std::max (peak, std::abs (v));
            }
            const int attack = std::min (len / 2, (int) (0.02 * fs));
            const int release = std::min (len / 2, (int) (0.04 * fs));
            for (int n = 0; n < len && pos + n < total; ++n)
            {
                double env = 1.0;
                if (n < attack)
                    env = 0.5 * (1.0 - std::cos (std::numbers::pi * n / attack));
                else if (n >= len - release)
                    env = 0.5 * (1.0 - std::cos (std::numbers::pi * (len - n) / release));
                out[(size_t) (pos + n)] += (float) (o.voiceLevel * env * raw[(size_t) n] / peak);
            }
            pos += len;
        }
        else if (kind < 0.75) // fricative: differenced noise, energy above 3 kHz
        {
            const int len = (int) ((0.08 + 0.07 * uni (rng)) * fs);
            double previous = 0.0;
            for (int n = 0; n < len && pos + n < total; ++n)
            {
                const double env = std::sin (std::numbers::pi * n / len);
                const double w = gauss (rng);
                out[(size_t) (pos + n)] += (float) (0.05 * env * (w - previous));
                previous = w;
            }
            pos += len;
        }
        pos += (int) ((0.05 + 0.35 * uni (rng)) * fs); // pause
    }

    for (auto& v : out)
        v += (float) (o.noiseRms * gauss (rng));
    return out;
}

/** The pauses of speechLike (options) that lie between two sounds (not the
    silence before the first one) and last at least minSeconds, as half-open
    sample ranges. The noise is added after the sounds are laid out, so they
    sit in the same places whatever noiseRms is. */
inline std::vector<std::pair<int, int>> pausesBetweenSounds (SpeechLikeOptions options, double minSeconds)
{
    options.noiseRms = 0.0f;
    const auto voice = speechLike (options);
    const int minLength = (int) std::lround (minSeconds * options.sampleRate);
    std::vector<std::pair<int, int>> pauses;
    int lastSound = -1;
    for (int i = 0; i < (int) voice.size(); ++i)
    {
        if (voice[(size_t) i] == 0.0f)
            continue;
        if (lastSound >= 0 && i - (lastSound + 1) >= minLength)
            pauses.emplace_back (lastSound + 1, i);
        lastSound = i;
    }
    return pauses;
}

/** Adds `count` clicks (1-3 sample spikes of random sign, amplitude 0.3-0.8)
    spread over the signal and returns their first samples. */
inline std::vector<int> addClicks (std::vector<float>& x, int count, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::vector<int> where;
    const int n = (int) x.size();
    if (n < 1000 || count < 1)
        return where;
    const int spacing = n / (count + 1);
    for (int i = 1; i <= count; ++i)
    {
        const int at = i * spacing + (int) (rng() % (unsigned) std::max (1, spacing / 4));
        const int width = 1 + (int) (rng() % 3);
        const float amp = (0.3f + 0.5f * (float) (rng() % 1000) / 1000.0f) * ((rng() & 1u) ? 1.0f : -1.0f);
        for (int k = 0; k < width && at + k < n; ++k)
            x[(size_t) (at + k)] += amp * (k == 0 ? 1.0f : 0.5f);
        where.push_back (at);
    }
    return where;
}

/** Adds `count` pops (40-60 Hz bursts of 40-80 ms under a Hann envelope,
    amplitude 0.3) spread over the signal and returns their first samples. */
inline std::vector<int> addPops (std::vector<float>& x, double sampleRate, int count, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::vector<int> where;
    const int n = (int) x.size();
    if (count < 1)
        return where;
    const int spacing = n / (count + 1);
    for (int i = 1; i <= count; ++i)
    {
        const int len = (int) ((0.04 + 0.04 * (double) (rng() % 1000) / 1000.0) * sampleRate);
        const double hz = 40.0 + 20.0 * (double) (rng() % 1000) / 1000.0;
        const int at = i * spacing + spacing / 3;
        if (at + len >= n)
            break;
        for (int k = 0; k < len; ++k)
        {
            const double env = 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * k / len));
            x[(size_t) (at + k)] += (float) (0.3 * env * std::sin (2.0 * std::numbers::pi * hz * k / sampleRate));
        }
        where.push_back (at);
    }
    return where;
}

} // namespace qarn::offline::test
