/*
 * Builds three views of a channel for pop detection: a Hilbert envelope, a windowed power spectrum
 * around one position, and a one-pass band filter. envelopeOfPicks is shared by both envelope
 * entry points. Each entry point only supplies the decimated values; the function then tapers
 * them, makes the analytic signal with one forward and inverse FFT, takes magnitudes and smooths
 * them. ShortTimeSpectrum keeps its frame, bins and powers between calls, so bandPeak and centroid
 * read whatever the latest spectrumAt left. Both causal filters share causalBandLead, which
 * designs the sections and builds an odd-reflection lead-in.
 */
#include "PopAnalysis.h"

#include "FilterRoutines.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace qarn::offline
{

int settlingSamples (double fs, double cutoffHz) noexcept
{
    // Written as a negated test so that a NaN rate or cutoff also returns 0. Example: fs 48000 and
    // cutoff 20 Hz give 24000 samples.
    if (! (cutoffHz > 0.0 && fs > 0.0))
        return 0;
    const double periods = std::trunc (fs * 10.0 / cutoffHz);
    return static_cast<int> (std::min (4000000.0, periods));
}

//==============================================================================
namespace
{
int envelopeDecimation (double fs)
{
    // Example: 48000 Hz gives 48 and 44100 Hz gives 44; rates under 2 kHz give 1.
    return static_cast<int> (std::clamp (std::floor (fs / 1000.0), 1.0, static_cast<double> (INT_MAX)));
}

int fftSizeFor (int count)
{
    // Smallest power of two at least count, never below 8. Example: 1000 gives 1024.
    int size = 8;
    while (size < count)
        size *= 2;
    return size;
}

// Raised-cosine fade over the first and last `taperLength` values, so the
// circular transform sees no step where the signal wraps around.
void taperEnds (Complex* values, int count, int taperLength)
{
    for (int i = 0; i < taperLength; ++i)
    {
        // The half-sample offset keeps the outermost gain just above 0. The gains rise
        // symmetrically toward 1 at the inner end of each taper.
        const auto gain = static_cast<float> (0.5 * (1.0 - std::cos ((i + 0.5) * std::numbers::pi / taperLength)));
        values[i] *= gain;
        values[count - 1 - i] *= gain;
    }
}

// Keeps DC and Nyquist, doubles the positive frequencies and removes the
// negative ones: the inverse transform is then the analytic signal.
void keepPositiveFrequencies (Complex* spectrum, int size)
{
    // Assumes an even size. Bins 1 to size/2 - 1 are doubled, bin size/2 is left as it is, and all
    // bins above it are cleared.
    for (int k = 1; k < size / 2; ++k)
        spectrum[k] *= 2.0f;
    for (int k = size / 2 + 1; k < size; ++k)
        spectrum[k] = 0.0f;
}

// Centred moving average over 2 * halfWidth + 1 values, the window clipped at
// the ends (and the mean taken over what is left of it).
std::vector<double> movingAverage (const std::vector<double>& v, int halfWidth)
{
    const int n = static_cast<int> (v.size());
    std::vector<double> out (v.size());
    double sum = 0.0;
    // Seeds the sum with the window for j = 0, which is v[0 .. halfWidth] clipped to n.
    for (int i = 0; i <= std::min (halfWidth, n - 1); ++i)
        sum += v[(size_t) i];

    for (int j = 0; j < n; ++j)
    {
        const int lo = std::max (0, j - halfWidth);
        const int hi = std::min (j + halfWidth, n - 1);
        // The divisor counts only the values still inside the clipped window. Example: halfWidth 3
        // at j = 0 averages 4 values.
        out[(size_t) j] = sum / (hi - lo + 1);

        // Slides the window on to j + 1: the entering value is added and the leaving value is
        // subtracted.
        if (j + halfWidth + 1 < n)
            sum += v[(size_t) (j + halfWidth + 1)];
        if (j - halfWidth >= 0)
            sum -= v[(size_t) (j - halfWidth)];
    }
    return out;
}
} // namespace

namespace
{
/** The envelope of a signal of `numSamples` samples at rate `fs` whose every
    decimation-th value `pickValues (count, decimation)` returns as a vector of
    `count` doubles. */
template <typename PickValues>
PopEnvelope envelopeOfPicks (long long numSamples, double fs, PickValues&& pickValues)
{
    // The isfinite test rejects an infinite rate, which the positivity test lets through.
    if (numSamples <= 0 || ! (fs > 0.0) || ! std::isfinite (fs))
        return {};

    PopEnvelope env;
    env.decimation = envelopeDecimation (fs);
    env.rate = fs / env.decimation;
    // Ceiling division. Example: 100 samples at decimation 48 give 3 picks, at 0, 48 and 96.
    const long long count = (numSamples + env.decimation - 1) / env.decimation;
    // Capping count at INT_MAX / 2 keeps fftSizeFor's doubling at or below 2^30, so it cannot
    // overflow int.
    if (count <= 0 || count > INT_MAX / 2)
        return {};

    const int n = static_cast<int> (count);
    const int size = fftSizeFor (n);
    // Values past n stay zero, which pads the transform.
    FftBuffer<Complex> analytic ((size_t) size, Complex {});
    {
        // The picks live in their own scope, so they are released before the transform runs.
        const std::vector<double> picks = pickValues (n, env.decimation);
        for (int i = 0; i < n; ++i)
            analytic[(size_t) i] = Complex (static_cast<float> (picks[(size_t) i]), 0.0f);
    }

    // Limiting the taper to n / 4 keeps the two ends from overlapping. With n under 4 the taper
    // length is 0 and no taper is applied.
    const int taperLength = std::min (std::max (1, msToSamples (30.0, env.rate)), n / 4);
    if (taperLength > 0)
        taperEnds (analytic.data(), n, taperLength);

    const ComplexFft fft (size);
    fft.forward (analytic.data(), analytic.data());
    keepPositiveFrequencies (analytic.data(), size);
    fft.inverse (analytic.data(), analytic.data());

    env.values.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const auto& z = analytic[(size_t) i];
        // Computed in double; an overflowed or NaN magnitude becomes 0.
        const double magnitude = std::hypot (static_cast<double> (z.real()), static_cast<double> (z.imag()));
        env.values[(size_t) i] = std::isfinite (magnitude) ? magnitude : 0.0;
    }

    const int halfWidth = std::max (0, msToSamples (3.0, env.rate));
    // Smoothing happens only when the envelope holds at least one full window.
    if (halfWidth > 0 && n >= 2 * halfWidth + 1)
        env.values = movingAverage (env.values, halfWidth);
    return env;
}
} // namespace

PopEnvelope analyticEnvelope (const std::vector<double>& x, double fs)
{
    return envelopeOfPicks (static_cast<long long> (x.size()), fs,
                            [&x] (int count, int decimation)
                            {
                                std::vector<double> picks ((size_t) count);
                                for (int i = 0; i < count; ++i)
                                    picks[(size_t) i] = x[(size_t) i * (size_t) decimation];
                                return picks;
                            });
}

PopEnvelope zeroPhaseBandEnvelope (const float* samples, int numSamples, double fs, const BiquadSections& sections,
                                   int minPad)
{
    return envelopeOfPicks (numSamples, fs,
                            [&] (int, int decimation)
                            { return zeroPhaseFilterDecimated (samples, numSamples, sections, minPad, decimation); });
}

//==============================================================================
namespace
{
// Example: at 48 kHz this is 120 ms, so fftSizeFor pads it to 8192 bins and binSpacing is about
// 5.86 Hz.
int spectrumFrameLength (double fs) { return std::max (64, msToSamples (120.0, fs)); }
} // namespace

// The initialisers depend on each other (fft on length, binSpacing on fft), so they rely on the
// members being declared in this order.
ShortTimeSpectrum::ShortTimeSpectrum (double fs)
    : length (spectrumFrameLength (fs)),
      fft (fftSizeFor (length)),
      binSpacing (fs / fft.size()),
      window ((size_t) length),
      frame ((size_t) fft.size(), 0.0f),
      bins ((size_t) fft.numBins()),
      powers ((size_t) fft.numBins(), 0.0)
{
    // Dividing by length rather than length - 1 makes the Hann window periodic.
    for (int j = 0; j < length; ++j)
        window[(size_t) j] = 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * j / length));
}

void ShortTimeSpectrum::spectrumAt (const std::vector<double>& s, int position)
{
    fillFrame (static_cast<long long> (s.size()), position, [&s] (long long at) { return s[(size_t) at]; });
    transformFrame();
}

void ShortTimeSpectrum::spectrumAt (const float* samples, int numSamples, int position)
{
    fillFrame (numSamples, position,
               [samples] (long long at)
               { return std::isfinite (samples[at]) ? static_cast<double> (samples[at]) : 0.0; });
    transformFrame();
}

template <typename ValueAt>
void ShortTimeSpectrum::fillFrame (long long n, int position, ValueAt valueAt)
{
    // The frame starts length / 2 before position, which puts position at the frame's centre.
    const long long first = static_cast<long long> (position) - length / 2;
    for (int j = 0; j < length; ++j)
    {
        const long long at = first + j;
        const bool inside = at >= 0 && at < n;
        frame[(size_t) j] = inside ? static_cast<float> (window[(size_t) j] * valueAt (at)) : 0.0f;
    }
    // frame[length ...] stays zero from construction.
}

void ShortTimeSpectrum::transformFrame()
{
    // Powers are overwritten in place and stay valid until the next spectrumAt call.
    fft.forward (frame.data(), bins.data());
    for (size_t k = 0; k < powers.size(); ++k)
    {
        const double re = bins[k].real(), im = bins[k].imag();
        powers[k] = re * re + im * im;
    }
}

ShortTimeSpectrum::BinRange ShortTimeSpectrum::binsBetween (double loHz, double hiHz) const noexcept
{
    const double lastBin = static_cast<double> (powers.size()) - 1.0;
    // ceil and floor keep only the bins inside the band. Example: a spacing of 5.86 Hz with loHz
    // 100 starts at bin 18.
    const double first = std::max (0.0, std::ceil (loHz / binSpacing));
    const double last = std::min (std::floor (hiHz / binSpacing), lastBin);
    if (! (first <= last))
        return { 1, 0 };
    return { static_cast<int> (first), static_cast<int> (last) };
}

ShortTimeSpectrum::Peak ShortTimeSpectrum::bandPeak (double loHz, double hiHz) const noexcept
{
    const auto range = binsBetween (loHz, hiHz);
    if (range.first > range.last)
        return {};

    int best = range.first;
    for (int k = range.first + 1; k <= range.last; ++k)
        if (powers[(size_t) k] > powers[(size_t) best])
            best = k;
    return { powers[(size_t) best], best * binSpacing };
}

double ShortTimeSpectrum::centroid (double loHz, double hiHz) const noexcept
{
    const auto range = binsBetween (loHz, hiHz);
    double weighted = 0.0, total = 0.0;
    for (int k = range.first; k <= range.last; ++k)
    {
        weighted += k * binSpacing * powers[(size_t) k];
        total += powers[(size_t) k];
    }
    // An empty range leaves total at 0, so the result is -1.
    return total > 1e-30 ? weighted / total : -1.0;
}

//==============================================================================
namespace
{
// Designs the band into `sections` and returns the filter's lead-in: the odd
// reflection about the first sample continues the signal's level and slope
// backwards, so the filter meets the first real sample already settled. A
// signal under two samples gets no sections (the filter leaves it alone).
template <typename ValueAt>
std::vector<double> causalBandLead (ValueAt valueAt, int n, double fs, double lowHz, double highHz, int order,
                                    BiquadSections& sections)
{
    designBandSections (fs, lowHz, highHz, order, sections);
    // With fewer than 2 samples there is no sample to reflect, so the filter is dropped.
    if (n < 2)
        sections.clear();
    if (sections.empty())
        return {};
    // When lowHz can be designed the high-pass is present and lowHz is the lowest cutoff;
    // otherwise highHz is.
    const bool highPass = designableCutoff (fs, lowHz);
    // Limiting preRoll to n - 1 keeps valueAt (preRoll - i) inside the signal.
    const int preRoll = std::min (settlingSamples (fs, highPass ? lowHz : highHz), n - 1);
    std::vector<double> lead ((size_t) preRoll);
    for (int i = 0; i < preRoll; ++i)
        lead[(size_t) i] = 2.0 * valueAt (0) - valueAt (preRoll - i);
    return lead;
}
} // namespace

void causalBandFilter (std::vector<double>& x, double fs, double lowHz, double highHz, int order)
{
    BiquadSections sections;
    const auto lead = causalBandLead ([&x] (int i) { return x[(size_t) i]; }, static_cast<int> (x.size()), fs, lowHz,
                                      highHz, order, sections);
    if (! sections.empty())
        runSectionsAfter (lead, x, sections);
}

std::vector<double> causalBandFilterExcerpts (const float* samples, int numSamples, double fs, double lowHz,
                                              double highHz, int order, const std::vector<SampleRange>& ranges)
{
    BiquadSections sections;
    const auto lead = causalBandLead ([samples] (int i)
                                      { return std::isfinite (samples[i]) ? static_cast<double> (samples[i]) : 0.0; },
                                      numSamples, fs, lowHz, highHz, order, sections);
    return runSectionsAfterExcerpts (lead, samples, numSamples, sections, ranges);
}

} // namespace qarn::offline
