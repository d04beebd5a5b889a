#pragma once

#include "Fft.h"
#include "FilterRoutines.h"

#include <vector>

// Signal views that the pop detector looks through: the Hilbert envelope of a
// low band at about 1 kHz, a long-window power spectrum around one position,
// and a one-pass (causal) band filter. Plus the settling time the pop code
// gives its filters. Everything runs on the calling thread and allocates only where
// noted; nothing keeps state between calls.

namespace qarn::offline
{

/** Samples a filter with its lowest cutoff at `cutoffHz` is given to settle
    before the signal starts: fs * 10 / cutoffHz (ten periods), truncated and
    limited to 4000000; 0 when the cutoff or the rate is not positive. */
int settlingSamples (double fs, double cutoffHz) noexcept;

/** The magnitude of the analytic signal of a band-limited channel, decimated to
    about 1 kHz and lightly smoothed. */
struct PopEnvelope
{
    std::vector<double> values;
    double rate = 0.0;  // Hz: the input rate divided by `decimation`
    int decimation = 1; // input samples per envelope value
};

/** Envelope of `x` (rate `fs`, already limited to a band well below 500 Hz, since
    it is decimated by plain sample picking): every floor(fs / 1000)-th sample,
    tapered over 30 ms at each end, turned into the analytic signal by one
    complex FFT pair, its magnitude (non-finite values become 0) smoothed by a
    centred 7-point (3 ms) moving average. Empty for an empty signal or a rate
    that is not positive. Allocates. */
PopEnvelope analyticEnvelope (const std::vector<double>& x, double fs);

/** analyticEnvelope of the channel's finite double copy (finiteSamples) after
    zeroPhaseFilter through `sections` with `minPad`, bit for bit, without a
    filtered copy of the whole channel: only the samples the envelope picks are
    kept as the filter runs. `sections` must confine the signal well below
    500 Hz, as analyticEnvelope needs. Allocates about 1 byte a channel sample
    at 48 kHz (the envelope, its transform and the picked values). */
PopEnvelope zeroPhaseBandEnvelope (const float* samples, int numSamples, double fs, const BiquadSections& sections,
                                   int minPad);

/** The power spectrum of one 120 ms periodic-Hann frame (at least 64 samples),
    zero-padded to the next power of two: about 5.9 Hz per bin at 48 kHz.
    Construction allocates; spectrumAt and bandPeak do not. One object per
    thread. */
class ShortTimeSpectrum
{
public:
    explicit ShortTimeSpectrum (double fs);

    /** Power (|X|^2 of the unscaled FFT) of the frame centred on `position` of
        signal s; samples outside the signal count as 0. */
    void spectrumAt (const std::vector<double>& s, int position);
    /** The same for a channel of floats, a non-finite sample read as 0. */
    void spectrumAt (const float* samples, int numSamples, int position);

    struct Peak
    {
        double power = 0.0;
        double frequencyHz = -1.0; // -1 when the band holds no bin
    };

    /** Largest power among the bins from ceil(loHz / binHz) to floor(hiHz / binHz)
        (clipped to the spectrum), the first of equal values, with its frequency. */
    Peak bandPeak (double loHz, double hiHz) const noexcept;

    /** Power-weighted mean frequency of the bins in [loHz, hiHz] (bounds as in
        bandPeak); -1 when the band is empty or holds no power above 1e-30. */
    double centroid (double loHz, double hiHz) const noexcept;

    int frameLength() const noexcept { return length; }
    double binHz() const noexcept { return binSpacing; }
    const std::vector<double>& power() const noexcept { return powers; }

private:
    struct BinRange
    {
        int first, last; // inclusive; empty when first > last
    };
    BinRange binsBetween (double loHz, double hiHz) const noexcept;
    template <typename ValueAt>
    void fillFrame (long long n, int position, ValueAt valueAt);
    void transformFrame();

    int length;
    RealFft fft;
    double binSpacing;
    std::vector<double> window;
    FftBuffer<float> frame;
    FftBuffer<Complex> bins;
    std::vector<double> powers;
};

/** One forward pass (not zero-phase) of a low-pass of `order` at highHz and a
    high-pass at lowHz (Butterworth; a cutoff outside (0, 0.95 * fs / 2) drops its
    half), in place. The signal is first extended backwards by an odd reflection
    about x[0] of up to ten periods of the lowest cutoff, so the filter enters
    the signal settled. Fewer than 2 samples or no filter: unchanged. Works in
    place; allocates only the reflected lead-in. */
void causalBandFilter (std::vector<double>& x, double fs, double lowHz, double highHz, int order);

/** What causalBandFilter leaves in every one of `ranges` (each within
    [0, numSamples)) when it filters the finite double copy of `samples`, bit
    for bit, the values one after another in the order given, without a copy
    of the whole channel (see runSectionsAfterExcerpts). Allocates the result
    and a few blocks of working storage. */
std::vector<double> causalBandFilterExcerpts (const float* samples, int numSamples, double fs, double lowHz,
                                              double highHz, int order, const std::vector<SampleRange>& ranges);

} // namespace qarn::offline
