#pragma once

#include <cstddef>

// The convolution behind `resample`: JUCE's windowed-sinc interpolation,
// computed as one dot product per output sample with precomputed kernels.

namespace qarn::offline
{

/** The converter's view of the input: `leadZeros` zeros, then `size` samples,
    then zeros without end. */
struct PaddedInput
{
    const float* samples = nullptr;
    size_t size = 0;
    int leadZeros = 0;
};

/** [any thread] Produces the outputs `skip` ... `skip + count - 1` of a freshly
    reset juce::WindowedSincInterpolator fed `input` at the speed ratio
    fromRate / toRate, into `output` (count samples). The sub-sample positions
    advance exactly as JUCE advances them (in double), and every output takes
    the kernel JUCE's table gives that position, so the outputs differ from
    JUCE's only by the order of the additions (about 1e-7 on full-scale noise).

    A conversion down from a rate above 48 kHz uses the wide kernel instead, so
    that what lies above the output's Nyquist is removed rather than folded
    back; it is centred where JUCE's kernel is, so the latency is the same.

    Whole-number rates whose common period's kernels fit in 16 MB (44.1 and
    48 kHz: 160 phases) compute each kernel once per phase; other rates
    compute the kernel of every output. Rates must be finite and positive, skip and count >= 0.
    Allocates the kernels of one common period (at most 16 MB) and a few
    hundred samples of scratch; keeps no state between calls. */
void convertWithSinc (const PaddedInput& input, double fromRate, double toRate, int skip, float* output, int count);

} // namespace qarn::offline
