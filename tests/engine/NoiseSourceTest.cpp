/*
 * Checks where the engine learns its noise profile from. A noise file wins over a selected range,
 * which wins over automatic learning. Noise file channels serve input channels, with the last one
 * repeated, and a file with no samples or no usable rate is ignored. A range running past the
 * input is clipped, and a source too short for one frame falls back to the next with a warning.
 * Most checks compare against a run given the expected source directly, on a separate engine, and
 * read the JobStatus.
 */
#include "EngineTestSupport.h"

#include "dsp/AnalysisGrid.h"
#include "dsp/NoiseProfile.h"
#include "engine/Resampling.h"
#include "tests/support/TestSignals.h"

using namespace qarn::offline;
using test::Job;

namespace
{
constexpr double rate = 48000.0;

// White noise at 0.002 * (c + 1) with a seed per channel, so each channel differs in both level
// and content.
juce::AudioBuffer<float> noiseOnly (int channels, double noiseRate, double seconds, std::uint32_t seed)
{
    juce::AudioBuffer<float> noise (channels, (int) std::lround (seconds * noiseRate));
    for (int c = 0; c < channels; ++c)
    {
        const auto x = test::whiteNoise (noise.getNumSamples(), 0.002f * (float) (c + 1), seed + (std::uint32_t) c);
        noise.copyFrom (c, 0, x.data(), noise.getNumSamples());
    }
    return noise;
}

/** Frames a profile learnt from the whole of noise channel `channel` uses. */
int framesOfWholeNoise (const juce::AudioBuffer<float>& noise, int channel, double noiseRate)
{
    // The file channel is resampled to 48 kHz and analysed over its whole length, giving the frame
    // count expected when the engine learns from that whole channel.
    const auto at48k = resample (test::samplesOf (noise, channel), noiseRate, 48000.0);
    return estimateProfileFromRange (analysisWindow(), at48k.data(), (int) at48k.size(), 0, (int) at48k.size())
        .noiseFrames;
}
} // namespace

TEST (NoiseSource, ANoiseFileWinsOverASelection)
{
    const auto input = test::voiceBuffer (1, rate, 1.0);
    const auto noise = noiseOnly (1, 44100.0, 0.4, 11); // another rate: resampled first

    Job fileOnly;
    fileOnly.noise = &noise;
    fileOnly.noiseRate = 44100.0;
    // Each copy changes one thing: both adds a range to the file, and rangeOnly then drops the
    // file. So each comparison differs in a single source.
    Job both = fileOnly;
    both.settings.noiseRangeStart = 0.1;
    both.settings.noiseRangeEnd = 0.9;
    Job rangeOnly = both;
    rangeOnly.noise = nullptr;

    // A fresh engine for each job, so no analysis cached by one run is reused by another.
    RestorationEngine a, b, c;
    JobStatus withBoth, withFile, withRange;
    const auto outBoth = both.run (a, input, rate, &withBoth);
    const auto outFile = fileOnly.run (b, input, rate, &withFile);
    rangeOnly.run (c, input, rate, &withRange);

    EXPECT_TRUE (test::sameAudio (outBoth, outFile));
    EXPECT_EQ (withBoth.noiseFrames, framesOfWholeNoise (noise, 0, 44100.0));
    EXPECT_NE (withRange.noiseFrames, withBoth.noiseFrames); // 0.8 s of selection, 0.4 s of file
}

TEST (NoiseSource, NoiseChannelsServeInputChannelsUpToTheLastOne)
{
    struct Case
    {
        const char* name;
        int inputChannels, noiseChannels;
    };
    const Case cases[] = {
        { "stereo input, mono noise file", 2, 1 },
        { "mono input, stereo noise file", 1, 2 },
        { "stereo input, stereo noise file", 2, 2 },
        { "three channels, two noise channels", 3, 2 },
    };
    for (const auto& c : cases)
    {
        const auto input = test::voiceBuffer (c.inputChannels, rate, 0.5);
        const auto noise = noiseOnly (c.noiseChannels, rate, 0.3, 5);
        Job job;
        job.noise = &noise;
        job.noiseRate = rate;
        RestorationEngine engine;
        const auto together = job.run (engine, input, rate);

        for (int ch = 0; ch < c.inputChannels; ++ch)
        {
            // Input channel ch should use noise channel min(ch, noiseChannels - 1). With three
            // inputs and two noise channels, input 2 shares noise channel 1; a mono file serves
            // every input.
            const auto ownNoise = test::channelOf (noise, std::min (ch, c.noiseChannels - 1));
            Job alone = job;
            alone.noise = &ownNoise;
            RestorationEngine single;
            // Bit-for-bit equality with a one-channel run shows each channel is processed only
            // from its own input and noise channel.
            EXPECT_TRUE (test::sameChannel (together, ch, alone.run (single, test::channelOf (input, ch), rate), 0))
                << c.name << ", channel " << ch;
        }
    }
}

TEST (NoiseSource, ANoiseFileWithoutAudioOrRateIsNotUsed)
{
    const auto input = test::voiceBuffer (1, rate, 0.5);
    const auto noise = noiseOnly (1, rate, 0.3, 5);
    juce::AudioBuffer<float> empty;
    RestorationEngine engine;
    // The reference: no file and no range, so the profile is learnt automatically.
    const auto automatic = Job {}.run (engine, input, rate);

    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>* noise;
        double noiseRate;
    };
    // Each case must give exactly the automatic result, as if no file had been passed.
    const Case cases[] = { { "no samples", &empty, rate },
                           { "zero rate", &noise, 0.0 },
                           { "negative rate", &noise, -rate } };
    for (const auto& c : cases)
    {
        Job job;
        job.noise = c.noise;
        job.noiseRate = c.noiseRate;
        RestorationEngine other;
        EXPECT_TRUE (test::sameAudio (job.run (other, input, rate), automatic)) << c.name;
    }
}

TEST (NoiseSource, ASelectionEndingBeyondTheFileIsClippedToIt)
{
    const auto input = test::voiceBuffer (1, rate, 0.5);
    Job beyond;
    beyond.settings.noiseRangeStart = 0.1;
    // Far past the 0.5 s input, so it should act as a range ending at the input's end.
    beyond.settings.noiseRangeEnd = 1.0e6;
    Job toTheEnd = beyond;
    toTheEnd.settings.noiseRangeEnd = 0.5;

    RestorationEngine a, b;
    JobStatus beyondStatus, endStatus;
    const auto outBeyond = beyond.run (a, input, rate, &beyondStatus);
    EXPECT_TRUE (test::sameAudio (outBeyond, toTheEnd.run (b, input, rate, &endStatus)));
    EXPECT_EQ (beyondStatus.noiseFrames, endStatus.noiseFrames);
    // A frame count above zero keeps the equality from passing merely because both runs learnt
    // nothing.
    EXPECT_GT (beyondStatus.noiseFrames, 0);
}

// A noise file or range too short for one analysis frame teaches nothing, so
// the next source down stands in for it, and the status names the source used
// and carries the warning (also when a second job reuses the cached analysis).
TEST (NoiseSource, ASourceTooShortToLearnFromGivesWayToTheNextAndSaysSo)
{
    const auto input = test::voiceBuffer (1, rate, 1.0);
    // 1 / rate seconds rounds to a single sample.
    const auto oneSample = noiseOnly (1, rate, 1.0 / rate, 3);
    const auto underAFrame = noiseOnly (1, rate, 0.02, 4); // 960 samples
    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>* noise;
        double rangeStart, rangeEnd;
        NoiseSource requested, used;
        const char* warningNames;
    };
    // requested is the highest source present and used is the first one that works. When both file
    // and range are too short, the run falls back to automatic and the warning names only the
    // file.
    const Case cases[] = {
        { "range of 20 ms", nullptr, 0.1, 0.12, NoiseSource::range, NoiseSource::automatic, "the noise range" },
        { "one-sample noise file", &oneSample, -1.0, -1.0, NoiseSource::file, NoiseSource::automatic,
          "the noise file" },
        { "20 ms noise file and a good range", &underAFrame, 0.1, 0.9, NoiseSource::file, NoiseSource::range,
          "the noise file" },
        { "one-sample noise file and a 20 ms range", &oneSample, 0.1, 0.12, NoiseSource::file, NoiseSource::automatic,
          "the noise file" },
        { "a good range", nullptr, 0.1, 0.9, NoiseSource::range, NoiseSource::range, nullptr },
    };
    for (const auto& c : cases)
    {
        Job job;
        job.noise = c.noise;
        job.noiseRate = rate;
        job.settings.noiseRangeStart = c.rangeStart;
        job.settings.noiseRangeEnd = c.rangeEnd;
        Job standIn; // the source that should have been used, given directly
        if (c.used == NoiseSource::range)
        {
            // The same 0.1..0.9 s range the cases call good, given on its own.
            standIn.settings.noiseRangeStart = 0.1;
            standIn.settings.noiseRangeEnd = 0.9;
        }

        RestorationEngine engine, reference;
        JobStatus status, standInStatus, reused;
        const auto output = job.run (engine, input, rate, &status);
        EXPECT_TRUE (test::sameAudio (output, standIn.run (reference, input, rate, &standInStatus))) << c.name;
        EXPECT_EQ (status.noiseSourceRequested, c.requested) << c.name;
        EXPECT_EQ (status.noiseSourceUsed, c.used) << c.name;
        EXPECT_EQ (status.noiseFrames, standInStatus.noiseFrames) << c.name;
        EXPECT_GT (status.noiseFrames, 0) << c.name;
        if (c.warningNames == nullptr)
        {
            EXPECT_EQ (status.noiseWarning, "") << c.name;
        }
        else
        {
            // The warning starts with the rejected source and names the fallback: the noise range,
            // or the whole file when learning falls back to automatic.
            EXPECT_TRUE (status.noiseWarning.starts_with (std::string (c.warningNames) + " is too short"))
                << c.name << ": " << status.noiseWarning;
            const std::string instead = c.used == NoiseSource::range ? "the noise range" : "the whole file";
            EXPECT_NE (status.noiseWarning.find ("learnt from " + instead + " instead"), std::string::npos)
                << c.name << ": " << status.noiseWarning;
        }

        // A second run on the same engine must reuse the cached analysis and still report the same
        // source used and warning.
        job.run (engine, input, rate, &reused);
        ASSERT_TRUE (reused.analysisReused) << c.name;
        EXPECT_EQ (reused.noiseSourceUsed, c.used) << c.name;
        EXPECT_EQ (reused.noiseWarning, status.noiseWarning) << c.name;
    }
}
