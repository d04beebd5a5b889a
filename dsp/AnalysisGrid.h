#pragma once

#include "Fft.h"

#include <vector>

// The short-time analysis grid shared by noise-profile estimation and noise
// reduction: 1536-sample frames every 384 samples (75 % overlap) at 48 kHz,
// each windowed by a square-root periodic Hann window, followed by 512 zeros and
// transformed by an unscaled 2048-point real FFT (1025 bins, 23.4375 Hz apart).
// The signal is padded with 1152 zeros in front so that the first sample is
// covered by four frames like every other.
//
// Frame i of a padded signal covers padded samples i*384 ... i*384 + 1535, that
// is signal samples i*384 - 1152 ... i*384 + 383; its centre is signal sample
// i*384 - 384.

namespace qarn::offline::analysis
{
constexpr int frameLength = 1536;
constexpr int hopSize = 384;
constexpr int fftSize = 2048;
constexpr int numBins = fftSize / 2 + 1;
constexpr int leadPad = frameLength - hopSize;

/** Frames on the grid for a signal of `length` samples: (length + 1535) / 384,
    at least 4 for one sample; 0 for an empty signal. */
int frameCount (int length) noexcept;

/** Signal sample at the centre of frame i (may be negative). */
constexpr long long frameCentre (int frame) noexcept { return (long long) frame * hopSize - hopSize; }
} // namespace qarn::offline::analysis

namespace qarn::offline
{

/** The square-root periodic Hann window of `length` points (length >= 1),
    computed in double and stored as float: w[0] = 0, w[length / 2] = 1 for an
    even length, and its squares overlap-add to a constant at a hop of a
    quarter of the length. Allocates. */
std::vector<float> sqrtHannWindow (int length);

/** The 1536-point square-root periodic Hann window: the squares of the window
    sum to 768 over a frame (so overlap-added squares sum to 2 at this hop).
    Allocates. */
std::vector<float> analysisWindow();

/** The signal on the analysis grid: (frameCount + 3) * 384 samples, zero except
    positions 1152 ... 1152 + length - 1, which hold the signal. Infinite and NaN
    samples are read as 0, so one damaged sample cannot poison every frame and
    every later estimate that touches it. Empty for length < 1 or no samples.
    Allocates. */
std::vector<float> padForAnalysis (const float* samples, int length);

/** The transform and buffers of one frame size, allocated once per call of an
    algorithm and reused for every frame (aligned for the fast transforms). */
struct FrameTransform
{
    /** fftSize: even, at least 2. Allocates. */
    explicit FrameTransform (int fftSize);

    RealFft fft;
    FftBuffer<float> time;       // fftSize samples
    FftBuffer<Complex> spectrum; // fftSize / 2 + 1 bins
};

/** Frame spectrum: the window.size() samples at `frame`, multiplied by the
    window and followed by zeros up to the transform size, through the unscaled
    forward transform into `transform.spectrum`. The window must not be longer
    than the transform. Does not allocate. */
void analyseFrame (const std::vector<float>& window, const float* frame, FrameTransform& transform) noexcept;

/** Inverse of analyseFrame for weighted overlap-add: inverse-transforms
    `transform.spectrum` (scaled by 1/fftSize, so an unchanged spectrum gives the
    windowed frame back; the spectrum is used as scratch and lost), then for the
    first window.size() samples adds y[n] * w[n] to outputSum[n] and w[n]^2 to
    weightSum[n]. The remaining samples of the transform are discarded. Does not
    allocate. */
void synthesiseFrame (const std::vector<float>& window, FrameTransform& transform, float* outputSum,
                      float* weightSum) noexcept;

/** The weighted overlap-add's result: result[n] = outputSum[n] / weightSum[n]
    for n < length, or 0 where the weight is 1e-8 or less (the very ends of a
    signal, where no window reaches). `result` may be either input. Does not
    allocate. */
void normaliseOverlapAdd (const float* outputSum, const float* weightSum, int length, float* result) noexcept;

/** Frame of a signal on a grid that puts `leadPad` zeros in front of it: the
    `frameLength` samples from grid position `gridStart` into `into`, reading
    positions before or after the signal, and non-finite samples, as 0 (what a
    zero-padded finite copy of the whole signal would hold there). Lets a
    frame-by-frame algorithm read a long signal without copying it. Does not
    allocate. */
void readGridFrame (const float* samples, int length, int leadPad, long long gridStart, float* into,
                    int frameLength) noexcept;

/** Weighted overlap-add (synthesiseFrame and normaliseOverlapAdd) over a
    sliding stretch of one frame instead of sums as long as the signal. Frames
    are added in order, frame k at grid position k * hopSize; once it is added,
    the stretch's first hopSize positions are final (no later frame reaches
    them) and are normalised into the result at signal position
    (grid position - leadPad), where that falls in [0, length). Every position
    receives the same additions in the same order as whole-signal sums, so the
    result is the same bit for bit. The result may be the signal the frames are
    read from: what frame k writes ends where frame k + 1 starts reading.
    Allocates two frames of sums. */
class SlidingOverlapAdd
{
public:
    SlidingOverlapAdd (int frameLength, int hopSize, int leadPad, float* result, int length);

    /** Adds frame `frame` (the next in order) and writes what became final. */
    void add (const std::vector<float>& window, FrameTransform& transform, int frame) noexcept;

    /** After the last frame, `lastFrame`: writes the rest of its stretch. */
    void finish (int lastFrame) noexcept;

private:
    void emit (long long gridStart, int count) noexcept;

    int hop, lead;
    float* result;
    int length;
    std::vector<float> outputSum, weightSum;
};

} // namespace qarn::offline
