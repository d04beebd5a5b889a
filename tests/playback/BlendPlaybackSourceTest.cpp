/*
 * Checks that BlendPlaybackSource plays what renderOutput would save, bit for bit, and how it
 * moves between states. The BlendSourceTest fixture prepares the source at 48 kHz and owns the
 * current PlaybackSnapshot, giving the source only a raw pointer to it through exchangeMaterial;
 * TearDown takes that pointer away before the snapshot is destroyed. Tests set the knobs through
 * blendMixFor and outputGainFor, call settle to let the smoothed values reach their targets and
 * rewind, and then pull audio with renderFrom. They compare the result against renderOutput with
 * expectBitIdentical, or trace the ramps sample by sample.
 */
#include "tests/playback/PlaybackTestSupport.h"

#include "engine/WavExport.h"
#include "playback/BlendPlaybackSource.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>

namespace qarn::offline::test
{
namespace
{

constexpr double rate = 48000.0;
constexpr int rampSamples = 960; // 20 ms at 48 kHz

/** A source at 48 kHz playing `snapshot` (kept alive by the fixture). */
class BlendSourceTest : public ::testing::Test
{
protected:
    // The fixture keeps ownership of the snapshot, and the source only sees the raw pointer.
    void play (std::unique_ptr<const PlaybackSnapshot> newSnapshot)
    {
        snapshot = std::move (newSnapshot);
        source.exchangeMaterial (snapshot.get());
    }

    void setKnobs (double dryWet, double outputDb)
    {
        source.setWet (blendMixFor (dryWet));
        source.setGain (outputGainFor (outputDb));
    }

    /** Plays one ramp's worth so that the smoothed values reach their targets,
        then rewinds. */
    void settle (int outChannels = 2)
    {
        // Rendering rampSamples samples in blocks of 128 lets every ramp started by the knobs or
        // the A/B choice finish before the measured rendering starts.
        renderFrom (source, outChannels, rampSamples, 128);
        source.setNextReadPosition (0);
    }

    BlendPlaybackSource source;
    std::unique_ptr<const PlaybackSnapshot> snapshot;

    void SetUp() override { source.prepareToPlay (512, rate); }
    // Runs before the snapshot member is destroyed, so the source never holds a pointer to a freed
    // snapshot.
    void TearDown() override { source.exchangeMaterial (nullptr); }
};

void expectBitIdentical (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, int channel,
                         int expectedChannel)
{
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    int mismatches = 0;
    for (int i = 0; i < actual.getNumSamples(); ++i)
    {
        const float a = actual.getSample (channel, i);
        const float e = expected.getSample (expectedChannel, i);
        // Comparing bit patterns makes a NaN match a NaN with the same bits and tells +0 from -0;
        // only the first three mismatches are reported, to keep failures short.
        if (std::bit_cast<std::uint32_t> (a) != std::bit_cast<std::uint32_t> (e) && ++mismatches <= 3)
            ADD_FAILURE() << "channel " << channel << " sample " << i << ": " << a << " != " << e;
    }
    EXPECT_EQ (mismatches, 0);
}

/** Poisons a few samples so that the not-finite rule is exercised too. */
void addNonFinite (juce::AudioBuffer<float>& buffer)
{
    // NaN on channel 0 at sample 10, +infinity on the last channel at sample 777, -infinity at the
    // last sample; buffers need more than 777 samples.
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (buffer.getNumChannels() - 1, 777, std::numeric_limits<float>::infinity());
    buffer.setSample (0, buffer.getNumSamples() - 1, -std::numeric_limits<float>::infinity());
}

struct BlendCase
{
    double dryWet, outputDb;
    int processedChannels;   // of a stereo original
    int processedLengthDiff; // processed length minus original length
    int blockSize;
};

class BlendMatchesSavedFile : public BlendSourceTest, public ::testing::WithParamInterface<BlendCase>
{
};

TEST_P (BlendMatchesSavedFile, ProcessedSideEqualsRenderOutputBitForBit)
{
    const auto& c = GetParam();
    constexpr int length = 6000;
    auto original = noiseBuffer (2, length, 11);
    auto processed = noiseBuffer (c.processedChannels, length + c.processedLengthDiff, 12);
    // Both buffers carry non-finite samples, so both sides of the blend are tested against the
    // same rule.
    addNonFinite (*original);
    addNonFinite (*processed);

    juce::AudioBuffer<float> saved;
    renderOutput (*original, processed.get(), c.dryWet, c.outputDb, saved);

    play (PlaybackSnapshot::make (original, processed, true));
    setKnobs (c.dryWet, c.outputDb);
    source.setPlayProcessed (true);
    // Without settling, the start of the heard audio would still be ramping from the default knob
    // values and could not match the saved render.
    settle();
    const auto heard = renderFrom (source, 2, length, c.blockSize);

    for (int ch = 0; ch < 2; ++ch)
        expectBitIdentical (heard, saved, ch, ch);
}

// Block sizes include values that are not powers of two (1000, 300, 333) and one larger than the
// 512 passed to prepareToPlay.
INSTANTIATE_TEST_SUITE_P (Knobs, BlendMatchesSavedFile,
                          ::testing::Values (BlendCase { 100.0, 0.0, 2, 0, 512 }, BlendCase { 0.0, 6.0, 2, 0, 64 },
                                             BlendCase { 37.0, -24.0, 2, 0, 1000 }, BlendCase { 63.5, 3.3, 2, 0, 300 },
                                             BlendCase { 80.0, -7.5, 1, 0, 512 },    // result lacks a channel
                                             BlendCase { 55.0, 1.0, 2, -2500, 333 }, // result shorter
                                             BlendCase { 100.0, 12.0, 2, 400, 4096 }));

TEST_F (BlendSourceTest, OriginalPlaysAtUnityWhateverTheKnobsSay)
{
    auto original = noiseBuffer (2, 3000, 21);
    addNonFinite (*original);
    juce::AudioBuffer<float> expected (2, 3000);
    // Blending the original with itself at DRY / WET 0 and 0 dB gives the original, with its
    // non-finite samples read as 0 by the same rule the source uses.
    renderOutput (*original, original.get(), 0.0, 0.0, expected); // the original, non-finite read as 0

    struct Choice
    {
        const char* name;
        bool hasProcessed, playProcessed;
    };
    for (const auto& choice : { Choice { "ORIGINAL selected", true, false },
                                Choice { "PROCESSED selected but no result offered", false, true } })
    {
        SCOPED_TRACE (choice.name);
        play (PlaybackSnapshot::make (original, noiseBuffer (2, 3000, 22), choice.hasProcessed));
        // DRY / WET 30 and +12 dB would change the processed side, so a match here shows the
        // original ignores them.
        setKnobs (30.0, 12.0);
        source.setPlayProcessed (choice.playProcessed);
        source.setNextReadPosition (0);
        settle();
        const auto heard = renderFrom (source, 2, 3000, 256);
        for (int ch = 0; ch < 2; ++ch)
            expectBitIdentical (heard, expected, ch, ch);
    }
}

TEST_F (BlendSourceTest, OutputChannelsBeyondTheFileRepeatItsLastChannel)
{
    struct Layout
    {
        int fileChannels, outChannels;
    };
    for (const auto& layout : { Layout { 1, 2 }, Layout { 1, 3 }, Layout { 2, 3 } })
    {
        SCOPED_TRACE (::testing::Message() << layout.fileChannels << " file channels on " << layout.outChannels);
        auto original = noiseBuffer (layout.fileChannels, 2000, 31);
        auto processed = noiseBuffer (layout.fileChannels, 2000, 32);
        juce::AudioBuffer<float> saved;
        renderOutput (*original, processed.get(), 70.0, -3.0, saved);

        play (PlaybackSnapshot::make (original, processed, true));
        setKnobs (70.0, -3.0);
        source.setPlayProcessed (true);
        source.setNextReadPosition (0);
        settle (layout.outChannels);
        const auto heard = renderFrom (source, layout.outChannels, 2000, 500);
        for (int ch = 0; ch < layout.outChannels; ++ch)
            expectBitIdentical (heard, saved, ch, std::min (ch, layout.fileChannels - 1));
    }
}

struct RampCase
{
    double sampleRate;
    int expectedSteps;
};

class SwitchRamp : public BlendSourceTest, public ::testing::WithParamInterface<RampCase>
{
};

// Original at 0.2 and result at 0.8, DRY / WET 100, OUTPUT 0 dB: the switch is a
// straight line between the two levels, which shows its length and any step.
TEST_P (SwitchRamp, AbSwitchRampsLinearlyOverTwentyMilliseconds)
{
    const auto& c = GetParam();
    source.prepareToPlay (512, c.sampleRate);
    constexpr float low = 0.2f, high = 0.8f;
    // Constant levels make every ramp step visible as the difference between neighbouring samples.
    play (PlaybackSnapshot::make (constantBuffer (1, 20000, low), constantBuffer (1, 20000, high), true));
    setKnobs (100.0, 0.0);
    source.setPlayProcessed (false);
    settle (1);
    ASSERT_EQ (renderFrom (source, 1, 100, 100).getSample (0, 99), low);

    for (const bool toProcessed : { true, false })
    {
        SCOPED_TRACE (toProcessed ? "to PROCESSED" : "to ORIGINAL");
        const float from = toProcessed ? low : high, to = toProcessed ? high : low;
        source.setPlayProcessed (toProcessed);
        // 200 samples past the ramp check that it holds its target afterwards.
        const auto heard = renderFrom (source, 1, c.expectedSteps + 200, 100);
        // The ramp adds its step in float 'expectedSteps' times and lands on
        // the target exactly, so the last step carries the rounding (< 1 %).
        const float increment = (high - low) / (float) c.expectedSteps;

        float previous = from;
        for (int i = 0; i < c.expectedSteps; ++i)
        {
            const float x = heard.getSample (0, i);
            ASSERT_GT (std::abs (x - previous), 0.0f) << "sample " << i << " did not move";
            ASSERT_LE (std::abs (x - previous), increment * 1.01f) << "step at sample " << i;
            ASSERT_EQ (x > previous, toProcessed) << "sample " << i << " went the wrong way";
            previous = x;
        }
        EXPECT_EQ (heard.getSample (0, c.expectedSteps - 1), to) << "the ramp ends on its target";
        for (int i = c.expectedSteps; i < heard.getNumSamples(); ++i)
            ASSERT_EQ (heard.getSample (0, i), to) << "sample " << i << " after the ramp";
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, SwitchRamp,
                          ::testing::Values (RampCase { 48000.0, 960 }, RampCase { 44100.0, 882 },
                                             RampCase { 0.0, 960 })); // no rate yet: 48 kHz assumed

TEST_F (BlendSourceTest, KnobMovesRampInsteadOfJumping)
{
    play (PlaybackSnapshot::make (constantBuffer (1, 10000, 0.5f), constantBuffer (1, 10000, 0.5f), true));
    setKnobs (100.0, 0.0);
    source.setPlayProcessed (true);
    settle (1);
    setKnobs (100.0, 6.0);
    const auto heard = renderFrom (source, 1, 2000, 64);
    const float target = 0.5f * outputGainFor (6.0);
    // A jump would fail this: the first sample may move less than 1/900 of the way, and a 960-step
    // ramp moves 1/960 each sample.
    EXPECT_LT (heard.getSample (0, 0), 0.5f + (target - 0.5f) / 900.0f);
    EXPECT_LT (heard.getSample (0, rampSamples - 2), target);
    // The target is reached exactly at sample 959, the last of the ramp, and not before.
    EXPECT_EQ (heard.getSample (0, rampSamples - 1), target);
    EXPECT_EQ (heard.getSample (0, 1999), target);
}

TEST_F (BlendSourceTest, SilenceWithoutMaterialOrPastTheEndWhilePositionAdvances)
{
    // With no material, 300 samples from position 100 are silent, yet the position still moves to
    // 400.
    source.setNextReadPosition (100);
    auto block = renderFrom (source, 2, 300, 300);
    EXPECT_EQ (block.getMagnitude (0, 300), 0.0f);
    EXPECT_EQ (source.getNextReadPosition(), 400);
    EXPECT_EQ (source.getTotalLength(), 0);

    play (PlaybackSnapshot::make (constantBuffer (2, 1000, 0.25f), nullptr, false));
    EXPECT_EQ (source.getTotalLength(), 1000);
    source.setNextReadPosition (900);
    // From 900 the block holds the file's last 100 samples, then 200 silent ones, and the position
    // ends at 1200.
    block = renderFrom (source, 2, 300, 300);
    EXPECT_EQ (block.getMagnitude (0, 100), 0.25f) << "the last samples of the file";
    EXPECT_EQ (block.getMagnitude (100, 200), 0.0f) << "past the end";
    EXPECT_EQ (source.getNextReadPosition(), 1200) << "the position moves on through silence";

    // At -50 the first 50 samples lie before the start and stay silent; the file starts at output
    // sample 50.
    source.setNextReadPosition (-50);
    block = renderFrom (source, 2, 100, 100);
    EXPECT_EQ (block.getMagnitude (0, 50), 0.0f) << "before the start";
    EXPECT_EQ (block.getMagnitude (50, 50), 0.25f);

    // A snapshot whose original has two channels and no samples plays as silence, while the
    // position still advances by the block.
    play (PlaybackSnapshot::make (std::make_shared<juce::AudioBuffer<float>> (2, 0), nullptr, false));
    source.setNextReadPosition (0);
    block = renderFrom (source, 2, 64, 64);
    EXPECT_EQ (block.getMagnitude (0, 64), 0.0f) << "an empty file";
    EXPECT_EQ (source.getNextReadPosition(), 64);
    EXPECT_FALSE (source.isLooping());
}

} // namespace
} // namespace qarn::offline::test
