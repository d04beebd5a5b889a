// Fuzz target for the restoration chain: any short signal, any positions of the
// controls within their ranges and any noise source, at a few rates, through
// RestorationEngine::process. The result must have the input's shape, hold only
// finite samples, and the job must neither fail nor report cancellation.
//
// Input layout (missing bytes read as 0):
//   0      rate index (8, 22.05, 44.1, 48, 96 kHz)
//   1      switches: bit 0 de-click, 1 de-pop, 2 de-ess, 3 stereo, 4-5 noise
//          source (auto, range, noise file), 6-7 sample coding
//   2 - 6  SENS, CUT, AMOUNT, SMOOTHING and DE-ESS AMOUNT, 0 ... 255 over each
//          knob's range
//   7      automatic estimator (even: quantile, odd: energy gate)
//   8 - 9  noise range start and end, or the noise file's length, in samples
//   10 ... samples, interleaved: 16-bit integers at full scale, at a tiny or a
//          huge scale, or raw 32-bit float bit patterns (NaN, infinities and
//          subnormals included)

#include "engine/ControlMapping.h"
#include "engine/RestorationEngine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
using namespace qarn::offline;

constexpr double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 };
constexpr int maxFrames = 4096; // keeps one execution in the millisecond range

class Reader
{
public:
    Reader (const std::uint8_t* bytes, std::size_t size) noexcept
        : data (bytes),
          remaining (size)
    {
    }

    std::uint8_t byte() noexcept
    {
        if (remaining == 0)
            return 0;
        --remaining;
        return *data++;
    }

    std::size_t left() const noexcept { return remaining; }

private:
    const std::uint8_t* data;
    std::size_t remaining;
};

double knobAt (std::uint8_t position, const KnobRange& range) noexcept
{
    return snapToKnob (range.minimum + (range.maximum - range.minimum) * position / 255.0, range);
}

float sampleFrom (Reader& in, int coding) noexcept
{
    if (coding == 3)
    {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = (bits << 8) | in.byte();
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }
    const auto high = in.byte();
    const auto word = static_cast<std::int16_t> ((high << 8) | in.byte());
    constexpr float scales[] = { 1.0f / 32768.0f, 1.0e-9f, 1.0e30f };
    return static_cast<float> (word) * scales[coding];
}

[[noreturn]] void fail (const char* what, int channel, int sample)
{
    std::fprintf (stderr, "DspChainFuzzer: %s (channel %d, sample %d)\n", what, channel, sample);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    Reader in (data, size);
    const double rate = rates[in.byte() % std::size (rates)];
    const auto switches = in.byte();

    ControlPositions controls;
    controls.declickEnabled = (switches & 1) != 0;
    controls.depopEnabled = (switches & 2) != 0;
    controls.deessEnabled = (switches & 4) != 0;
    controls.sens = knobAt (in.byte(), knobs::sens);
    controls.cut = knobAt (in.byte(), knobs::cut);
    controls.denoiseAmount = knobAt (in.byte(), knobs::denoiseAmount);
    controls.smoothing = knobAt (in.byte(), knobs::smoothing);
    controls.deessAmount = knobAt (in.byte(), knobs::deessAmount);
    auto settings = settingsFromControls (controls);
    settings.denoise.autoMethod = in.byte() & 1;

    const int channels = (switches & 8) != 0 ? 2 : 1;
    const int noiseSource = (switches >> 4) & 3;
    const int coding = switches >> 6;
    const int first = in.byte() * 16, second = in.byte() * 16;

    const int bytesPerSample = coding == 3 ? 4 : 2;
    const int frames = static_cast<int> (
        std::min<std::size_t> (in.left() / static_cast<std::size_t> (bytesPerSample * channels), maxFrames));
    if (frames < 1)
        return 0;
    juce::AudioBuffer<float> input (channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            input.setSample (c, i, sampleFrom (in, coding));

    if (noiseSource == 1)
        applyNoiseSelection (settings, true, first / rate, second / rate, frames, rate);

    // A noise file is a copy of the start of the input, possibly a single sample.
    juce::AudioBuffer<float> noise;
    if (noiseSource >= 2)
    {
        noise.setSize (1, std::clamp (first, 1, frames));
        noise.copyFrom (0, 0, input, 0, 0, noise.getNumSamples());
    }

    RestorationEngine::Limits limits;
    limits.memoryBudget = 0;
    limits.threadCount = 1;
    RestorationEngine engine (limits);
    JobStatus status;
    const auto output = engine.process (input, rate, settings, settings.noiseRangeStart, settings.noiseRangeEnd, {},
                                        &status, noiseSource >= 2 ? &noise : nullptr, rate, nullptr);

    if (! status.failure.empty())
        fail (status.failure.c_str(), -1, -1);
    if (status.cancelled)
        fail ("reported cancelled without a cancel flag", -1, -1);
    if (output.getNumChannels() != channels || output.getNumSamples() != frames)
        fail ("output shape differs from the input's", output.getNumChannels(), output.getNumSamples());
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (output.getSample (c, i)))
                fail ("output sample is not finite", c, i);
    return 0;
}
