#pragma once

#include <cstddef>
#include <vector>

// Sample-rate conversion of one channel, aligned: output sample 0 falls on input
// sample 0, so a round trip puts every repair back where it belongs. The
// interpolation is JUCE's 200-point windowed-sinc interpolator, output for
// output (computed here as one dot product per output with precomputed
// kernels); this module compensates its latency of 100 input samples.
// Conversions down from a rate above 48 kHz widen the kernel so that its
// cut-off is the output's Nyquist, with the same latency.

namespace qarn::offline
{

/** How the interpolator's latency is cancelled for one pair of rates. */
struct LatencyPlan
{
    int dropOutputs = 0; // output samples discarded at the start
    int padInputs = 0;   // zeros put in front of the input
};

/** [any thread] Exact plan for whole-number rates whose common period covers
    the latency in at most 16384 outputs; otherwise the latency rounded to whole
    output samples. Rates that are not finite and positive give {0, 0}.
    Allocates nothing. */
LatencyPlan makeLatencyPlan (double fromRate, double toRate) noexcept;

/** [any thread] Converts `input` from `fromRate` to `toRate` (Hz), returning
    round(size * toRate / fromRate) samples (half away from zero). Equal rates
    (within 1e-6) return an exact copy; an empty input, a result that rounds to
    no samples, or a rate that is not finite and positive returns an empty vector.
    Throws std::length_error when the result would not fit a 32-bit sample count.
    Allocates the result and the kernels of one common period of the rates
    (at most 16 MB); keeps no state between calls. */
std::vector<float> resample (const std::vector<float>& input, double fromRate, double toRate);

/** [any thread] The same for `size` samples at `input` (nullptr or 0: empty),
    without a copy of the input. */
std::vector<float> resample (const float* input, size_t size, double fromRate, double toRate);

/** [any thread] The first min(capacity, length of the result) samples of the
    same conversion, written straight into `output` (no result vector: the way
    back of a long channel lands in its output buffer without a copy); returns
    how many were written. Throws like `resample`. Allocates only the kernels. */
int resampleInto (const float* input, size_t size, double fromRate, double toRate, float* output, int capacity);

} // namespace qarn::offline
