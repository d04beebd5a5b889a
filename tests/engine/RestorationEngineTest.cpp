/*
 * Tests RestorationEngine through test::Job: channels run in parallel must match each channel run
 * alone, 48 kHz output must equal the noise reducer's own output, and other rates must survive the
 * round trip to 48 kHz aligned and at full length. Further tests cover progress, which must rise
 * to one, and detector reports, which must match detectClicks. Degenerate, damaged or oversized
 * inputs must give silence, finite samples or a stated failure. budgetFor derives Limits from the
 * engine's own channelWorkingBytes, so memory cases state their room in channel working sets, and
 * planMemory's thread count and refusal are checked against what the job actually does.
 */
#include "EngineTestSupport.h"

#include "dsp/AnalysisGrid.h"
#include "dsp/NoiseProfile.h"
#include "dsp/NoiseReduction.h"
#include "engine/Resampling.h"
#include "tests/support/FailureArtifacts.h"
#include "tests/support/TestSignals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

using namespace qarn::offline;
using test::Job;

namespace
{
// One parameter set: the input rate, the channel count and the number of threads asked of the
// engine through test::threads.
struct FanOutCase
{
    double rate;
    int channels;
    int threads;
};

// gtest calls PrintTo to show a parameter readably in test names and failure messages instead of
// dumping its raw bytes.
void PrintTo (const FanOutCase& c, std::ostream* os)
{
    *os << c.channels << " channels at " << c.rate << " Hz on " << c.threads << " thread(s)";
}

class ChannelFanOut : public ::testing::TestWithParam<FanOutCase>
{
};
} // namespace

// Channels are independent: whichever thread takes a channel, and whatever the
// others do meanwhile, it comes out as it would alone.
TEST_P (ChannelFanOut, EveryChannelEqualsItsOwnMonoJob)
{
    const auto c = GetParam();
    const auto input = test::voiceBuffer (c.channels, c.rate, 0.6);
    Job job { test::allModulesOn() };
    // Holds the id of every thread that reports progress, which shows which threads did channel
    // work.
    std::set<std::thread::id> workers;
    job.progress = [&workers] (float) { workers.insert (std::this_thread::get_id()); }; // calls never overlap

    RestorationEngine engine (test::threads (c.threads));
    // All channels run together in one job on the multi-thread engine; this is the result under
    // test.
    const auto together = job.run (engine, input, c.rate);
    ASSERT_EQ (together.getNumChannels(), c.channels);
    ASSERT_EQ (together.getNumSamples(), input.getNumSamples());
    // One thread: everything on the calling thread. More: channel threads only.
    if (c.threads == 1)
    {
        EXPECT_EQ (workers, std::set { std::this_thread::get_id() });
    }
    else
    {
        EXPECT_EQ (workers.count (std::this_thread::get_id()), 0u);
        // The bound is an upper one because one thread may take several channels and is counted
        // once; for example, 3 channels on 2 threads give at most 2 ids.
        EXPECT_LE (workers.size(), (size_t) std::min (c.threads, c.channels));
    }
    // Cleared so that the mono reference runs below do not call back into workers.
    job.progress = {};

    for (int ch = 0; ch < c.channels; ++ch)
    {
        // A fresh default engine for each channel, so nothing from the multichannel run or an
        // earlier channel can carry into the reference.
        RestorationEngine alone;
        // Channel ch is copied out as a mono buffer and run with the same settings, giving the
        // alone result.
        const auto mono = job.run (alone, test::channelOf (input, ch), c.rate);
        EXPECT_TRUE (test::sameChannel (together, ch, mono, 0)) << "channel " << ch;
    }
}

// 48 kHz needs no resampling, while 44.1 and 22.05 kHz go through the round trip, so both paths
// are covered.
INSTANTIATE_TEST_SUITE_P (RatesChannelsThreads, ChannelFanOut,
                          ::testing::Values (FanOutCase { 48000.0, 2, 2 }, FanOutCase { 44100.0, 2, 2 },
                                             FanOutCase { 44100.0, 2, 1 }, // one hardware thread: in order
                                             FanOutCase { 48000.0, 3, 2 }, // more channels than threads
                                             FanOutCase { 22050.0, 2, 8 }));

TEST (RestorationEngine, At48kTheOutputIsExactlyTheModulesOutput)
{
    const auto input = test::voiceBuffer (1, 48000.0, 0.5);
    const RestorationSettings settings; // DE-NOISE only
    RestorationEngine engine;
    const auto output = Job { settings }.run (engine, input, 48000.0);

    const auto x = test::samplesOf (input, 0);
    const auto window = analysisWindow();
    // The profile comes from the signal itself, because the job has neither a noise file nor a
    // noise range.
    const auto profile = estimateProfileByQuantile (window, x.data(), (int) x.size(), settings.denoise);
    const auto expected = reduceNoise (window, x.data(), (int) x.size(), profile, settings.denoise, {});
    const auto actual = test::samplesOf (output, 0);
    // Exact equality, not nearness: at 48 kHz no other step may touch the samples.
    EXPECT_EQ (actual, expected);
}

TEST (RestorationEngine, At44kTheOutputIsAlignedWithTheInputAndAsLong)
{
    // With AMOUNT at 0 the noise reducer passes the signal through, so what is
    // left is the way to 48 kHz and back, which must not move anything.
    constexpr double rate = 44100.0;
    // Half a second of a quiet sine at 0.2 with three large impulses added; the impulses mark
    // positions, so any shift would show.
    constexpr int n = 22050;
    auto x = test::sine (n, 440.0, rate, 0.2f);
    for (int at : { 3000, 9000, 15000 })
        x[(size_t) at] += 0.7f;
    juce::AudioBuffer<float> input (1, n);
    input.copyFrom (0, 0, x.data(), n);

    RestorationSettings settings;
    // A floor of 0 dB is the AMOUNT-at-0 case the comment above relies on.
    settings.denoise.floorDb = 0.0f;
    RestorationEngine engine;
    const auto output = Job { settings }.run (engine, input, rate);
    ASSERT_EQ (output.getNumSamples(), n);
    const auto y = test::samplesOf (output, 0);

    // The same round trip done by hand, trimmed or zero-padded to N (the noise
    // reducer's analysis and resynthesis leave float rounding behind).
    auto expected = resample (resample (x, rate, 48000.0), 48000.0, rate);
    // The round trip need not land exactly on n samples; resize trims the extra or pads with
    // zeros, as the engine is expected to.
    expected.resize ((size_t) n, 0.0f);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (y[(size_t) i], expected[(size_t) i], 1e-5f) << "sample " << i;

    for (int at : { 3000, 9000, 15000 })
    {
        // Searches 50 samples on each side of an impulse for the largest magnitude, which must sit
        // exactly on the impulse: a delay of even one sample fails.
        const auto peak = std::max_element (y.begin() + at - 50, y.begin() + at + 50,
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - y.begin(), at);
    }
    // Keeps the input and output as failure artifacts, for inspection when an assertion above
    // failed.
    test::keepSignalsIfFailed ({ { "input", &x }, { "output", &y } }, rate);
}

TEST (RestorationEngine, ARoundTripThatComesBackShortLeavesTheLastSampleZero)
{
    // 20000 samples at 88.2 kHz are 10884 at 48 kHz, which come back as 19999.
    constexpr double rate = 88200.0;
    constexpr int n = 20000;
    // Checks the premise: 20000 samples of constant input come back from the round trip as n - 1
    // samples.
    ASSERT_EQ (resample (resample (std::vector<float> (n, 0.1f), rate, 48000.0), 48000.0, rate).size(), (size_t) n - 1);

    const auto input = test::voiceBuffer (1, rate, n / rate);
    ASSERT_EQ (input.getNumSamples(), n);
    RestorationEngine engine;
    const auto output = Job {}.run (engine, input, rate);
    ASSERT_EQ (output.getNumSamples(), n);
    // The one sample the round trip did not return must be zero, not a copy of the input.
    EXPECT_EQ (output.getSample (0, n - 1), 0.0f);
    // Covers samples n - 64 through n - 2, so only the last sample is zero-filled and the tail
    // before it is real output.
    EXPECT_GT (output.getMagnitude (0, n - 64, 63), 0.0f);
}

TEST (RestorationEngine, ProgressRisesMonotonicallyToOne)
{
    for (int channels : { 1, 2 })
    {
        const auto input = test::voiceBuffer (channels, 44100.0, 0.5);
        std::vector<float> seen;
        Job job { test::allModulesOn() };
        // Records each fraction reported, in call order.
        job.progress = [&seen] (float f) { seen.push_back (f); }; // calls never overlap

        RestorationEngine engine (test::threads (2));
        job.run (engine, input, 44100.0);
        ASSERT_FALSE (seen.empty());
        // is_sorted accepts repeated values, so the fractions need only never fall.
        EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end())) << channels << " channel(s)";
        EXPECT_GT (seen.front(), 0.0f);
        EXPECT_EQ (seen.back(), 1.0f);
        // std::includes needs both ranges sorted: stageEnds is ascending and seen was just checked
        // to be. These exact stage fractions are checked only for one channel.
        const float stageEnds[] = { 0.3f, 0.45f, 0.6f }; // de-click, de-pop, analysis
        if (channels == 1)
        {
            EXPECT_TRUE (std::includes (seen.begin(), seen.end(), std::begin (stageEnds), std::end (stageEnds)));
        }
    }
}

TEST (RestorationEngine, ReportsWhatTheDetectorsFoundPerChannel)
{
    const auto input = test::voiceBuffer (2, 48000.0, 1.0);
    JobStatus status;
    RestorationEngine engine;
    // Passing status collects the per-channel detector reports.
    Job { test::allModulesOn() }.run (engine, input, 48000.0, &status);

    ASSERT_EQ (status.channels.size(), 2u);
    // A fresh engine has nothing cached, so the analysis must have been computed anew.
    EXPECT_FALSE (status.analysisReused);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto x = test::samplesOf (input, ch); // at 48 kHz the detector sees the input itself
        // The reference click list comes from detectClicks with default ClickSettings, run on the
        // raw channel.
        const auto expected = detectClicks (x.data(), (int) x.size(), 48000.0, ClickSettings {});
        const auto& report = status.channels[(size_t) ch];
        ASSERT_EQ (report.clicks.size(), expected.size()) << "channel " << ch;
        for (size_t k = 0; k < expected.size(); ++k)
        {
            EXPECT_EQ (report.clicks[k].start, expected[k].start);
            EXPECT_EQ (report.clicks[k].length, expected[k].length);
        }
        // A detection may go unrepaired, but a repair never happens without a detection, so each
        // count is bounded by its list.
        EXPECT_LE (report.clicksRepaired, (int) report.clicks.size());
        EXPECT_LE (report.popsRepaired, (int) report.pops.size());
    }
}

TEST (RestorationEngine, DegenerateInputsGiveSilenceOfTheirShape)
{
    struct Case
    {
        const char* name;
        int channels, samples;
        double rate;
        int expectedChannels, expectedSamples;
    };
    // No channels give one channel of one sample, and no samples give one sample per channel;
    // zero, negative and NaN rates keep the input's shape.
    const Case cases[] = {
        { "no channels", 0, 0, 48000.0, 1, 1 },
        { "no samples", 2, 0, 48000.0, 2, 1 },
        { "zero rate", 2, 100, 0.0, 2, 100 },
        { "negative rate", 1, 100, -44100.0, 1, 100 },
        { "NaN rate", 1, 100, std::numeric_limits<double>::quiet_NaN(), 1, 100 },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> input (c.channels, c.samples);
        input.clear();
        if (c.channels > 0 && c.samples > 0)
            input.setSample (0, 0, 0.5f);
        JobStatus status;
        // A sentinel that shows status is left alone when the engine returns early.
        status.noiseFrames = -7; // must stay untouched
        RestorationEngine engine;
        const auto out = Job {}.run (engine, input, c.rate, &status);
        EXPECT_EQ (out.getNumChannels(), c.expectedChannels) << c.name;
        EXPECT_EQ (out.getNumSamples(), c.expectedSamples) << c.name;
        EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f) << c.name;
        EXPECT_EQ (status.noiseFrames, -7) << c.name;
        // Degenerate input is not a failure: failure stays empty.
        EXPECT_TRUE (status.failure.empty()) << c.name;
    }
}

TEST (RestorationEngine, TinyAndDamagedInputsKeepTheirShape)
{
    struct Case
    {
        const char* name;
        int samples;
        double rate;
        float poison;
    };
    const Case cases[] = {
        { "one sample", 1, 44100.0, 0.1f },
        { "shorter than a frame", 700, 48000.0, 0.1f },
        { "NaN sample", 4800, 44100.0, std::numeric_limits<float>::quiet_NaN() },
        { "infinite sample", 4800, 48000.0, std::numeric_limits<float>::infinity() },
        // Found by fuzzing the chain: samples this far beyond full scale
        // overflowed the unscaled transforms and came out as NaN or infinity.
        { "one sample of 3.06e36", 1, 48000.0, std::bit_cast<float> (0x7c135252u) },
        { "one sample of -1.7e38 at 22.05 kHz", 1, 22050.0, std::bit_cast<float> (0xff020000u) },
        { "a sample near the float limit in speech", 4800, 44100.0, -3.0e38f },
    };
    for (const auto& c : cases)
    {
        // Stereo speech of c.samples samples; channel 1 gets the poison value at its middle, which
        // is index 0 when there is one sample.
        auto input = test::voiceBuffer (2, c.rate, c.samples / c.rate);
        input.setSample (1, c.samples / 2, c.poison);
        for (bool withNoiseFile : { false, true }) // the fuzzer's noise file: the poisoned channel itself
        {
            // The noise file is the poisoned channel, so the noise profile also meets the bad
            // value.
            const auto noise = test::channelOf (input, 1);
            Job job { test::allModulesOn() };
            job.noise = withNoiseFile ? &noise : nullptr;
            // noiseRate is set even without a noise file; only job.noise decides whether one is
            // used.
            job.noiseRate = c.rate;
            JobStatus status;
            RestorationEngine engine;
            const auto out = job.run (engine, input, c.rate, &status);
            EXPECT_TRUE (status.failure.empty()) << c.name << ": " << status.failure;
            ASSERT_EQ (out.getNumChannels(), 2) << c.name;
            ASSERT_EQ (out.getNumSamples(), c.samples) << c.name;
            // Every sample of both channels must be finite; ASSERT stops at the first bad one, so
            // the message names it.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.samples; ++i)
                    ASSERT_TRUE (std::isfinite (out.getSample (ch, i)))
                        << c.name << (withNoiseFile ? ", noise file" : "") << ", channel " << ch << ", sample " << i;
        }
    }
}

TEST (RestorationEngine, ImpossibleJobsFailWithAReasonInsteadOfExhaustingTheMachine)
{
    struct Case
    {
        const char* name;
        int samples;
        double rate;
        std::int64_t availableMemory;
        const char* reasonPart;
    };
    const Case cases[] = {
        // 200000 samples at 1 Hz would be 9.6e9 samples at 48 kHz.
        { "too long at 48 kHz", 200000, 1.0, 0, "too long" },
        { "more memory than the machine has", 48000, 48000.0, 1 << 20, "memory" },
    };
    for (const auto& c : cases)
    {
        // The first case keeps availableMemory at 0 and expects the length reason; the second
        // allows 1 MiB (1 << 20), far below what a 48000-sample stereo job needs.
        RestorationEngine::Limits limits;
        limits.availableMemory = c.availableMemory;
        RestorationEngine engine (limits);
        juce::AudioBuffer<float> input (2, c.samples);
        input.clear();
        JobStatus status;
        const auto out = Job {}.run (engine, input, c.rate, &status);
        // A refused job returns a buffer with no channels, unlike the silence of shaped degenerate
        // inputs.
        EXPECT_EQ (out.getNumChannels(), 0) << c.name;
        EXPECT_NE (status.failure.find (c.reasonPart), std::string::npos) << c.name << ": " << status.failure;
        EXPECT_FALSE (status.cancelled) << c.name;
        // A refused job must leave no analysis cached.
        EXPECT_FALSE (engine.hasCachedAnalysis()) << c.name;
    }
}

namespace
{
/** Limits with `threads` channel threads wanted, no cache, and room for the
    output plus `channelsInFlight` channels' working sets of the given job. */
RestorationEngine::Limits budgetFor (int threads, double channelsInFlight, int channels, int samples, double rate)
{
    // The length at the engine's internal rate; for example, 441000 samples at 44100 Hz become ten
    // seconds' worth at internalRate.
    const auto internalSamples = std::llround (samples * RestorationEngine::internalRate / rate);
    RestorationEngine::Limits limits;
    limits.threadCount = threads;
    limits.memoryBudget = 0;
    // The output takes channels × samples × 4 bytes of floats; a fractional room such as 2.5
    // leaves half a working set spare, so the thread count is clearly 2 rather than a rounding
    // edge.
    limits.availableMemory =
        (std::int64_t) channels * samples * 4
        + std::llround (channelsInFlight
                        * (double) RestorationEngine::channelWorkingBytes ((std::int64_t) internalSamples));
    return limits;
}
} // namespace

// Fewer channels in flight need less memory: the job runs as many threads as
// the memory holds, down to one, and is refused only when one does not fit.
TEST (RestorationEngine, ChannelThreadsFitTheAvailableMemory)
{
    struct Case
    {
        const char* name;
        int channels;
        int samples;
        double rate;
        double room; // channel working sets the budget holds beside the output
        int expectedThreads;
    };
    // The expected threads are the whole working sets that fit, capped by the 4 threads asked and
    // by the channel count: 4.5 gives 4, 2.5 gives 2, 1.2 gives 1 and 0.8 is refused.
    const Case cases[] = {
        { "fits with all threads", 4, 441000, 44100.0, 4.5, 4 },
        { "fits with fewer", 4, 441000, 44100.0, 2.5, 2 },
        { "fits with one", 4, 441000, 44100.0, 1.2, 1 },
        { "refused", 4, 441000, 44100.0, 0.8, 0 },
        { "mono needs one only", 1, 96000, 48000.0, 1.0, 1 },
        { "two hours of stereo in 6 GB", 2, 317520000, 44100.0, -1.0, 1 },
    };
    for (const auto& c : cases)
    {
        auto limits = budgetFor (4, c.room, c.channels, c.samples, c.rate);
        // A negative room marks the case whose budget is replaced by a fixed 6 GiB (6 << 30);
        // 317520000 samples at 44100 Hz are 7200 seconds.
        if (c.room < 0.0)
            limits.availableMemory = 6LL << 30;
        const RestorationEngine engine (limits);
        // planMemory only plans, which is why the engine can be const.
        const auto plan = engine.planMemory (c.channels, c.samples, c.rate);
        EXPECT_EQ (plan.channelThreads, c.expectedThreads) << c.name;
        EXPECT_EQ (plan.availableBytes, limits.availableMemory) << c.name;
        // A planned job fits in the available bytes, and a refused one exceeds them.
        if (c.expectedThreads > 0)
            EXPECT_LE (plan.jobBytes, plan.availableBytes) << c.name;
        else
            EXPECT_GT (plan.jobBytes, plan.availableBytes) << c.name;
    }
}

// The plan is what the job does: a refused job says why with both figures; a
// job on fewer threads says how many and comes out the same, sample for sample.
TEST (RestorationEngine, FewerThreadsForTheMemoryGiveTheSameResult)
{
    constexpr double rate = 44100.0;
    const auto input = test::voiceBuffer (4, rate, 0.5);
    Job job { test::allModulesOn() };

    // Room for 8 working sets with 4 channels, so all four threads fit.
    RestorationEngine roomy (budgetFor (4, 8.0, 4, input.getNumSamples(), rate));
    JobStatus all;
    const auto expected = job.run (roomy, input, rate, &all);
    ASSERT_EQ (all.channelThreads, 4);

    for (const double room : { 2.5, 1.2 })
    {
        RestorationEngine tight (budgetFor (4, room, 4, input.getNumSamples(), rate));
        JobStatus status;
        std::set<std::thread::id> workers;
        job.progress = [&workers] (float) { workers.insert (std::this_thread::get_id()); }; // calls never overlap
        const auto actual = job.run (tight, input, rate, &status);
        job.progress = {};
        ASSERT_TRUE (status.failure.empty()) << status.failure;
        // The same rule as the planning table: 2.5 working sets give 2 threads and 1.2 give one.
        const int threads = room > 2.0 ? 2 : 1;
        EXPECT_EQ (status.channelThreads, threads);
        if (threads == 1)
            EXPECT_EQ (workers, std::set { std::this_thread::get_id() });
        else
            EXPECT_LE (workers.size(), (size_t) threads);
        // The thread count must not change a single sample.
        EXPECT_TRUE (test::sameAudio (actual, expected)) << room << " working sets";
    }

    // 0.8 of a working set holds less than one channel, so the job is refused.
    RestorationEngine tooSmall (budgetFor (4, 0.8, 4, input.getNumSamples(), rate));
    JobStatus refused;
    const auto nothing = job.run (tooSmall, input, rate, &refused);
    EXPECT_EQ (nothing.getNumChannels(), 0);
    // The plan is recomputed to build the expected message from the same two figures.
    const auto plan = tooSmall.planMemory (4, input.getNumSamples(), rate);
    // bytes >> 20 truncates to whole mebibytes.
    const auto mb = [] (std::int64_t bytes) { return std::to_string (bytes >> 20) + " MB"; };
    EXPECT_EQ (refused.failure, "needs about " + mb (plan.jobBytes) + " of memory, more than the "
                                    + mb (plan.availableBytes) + " this machine has available");
}

// Restoring over the input gives the very result of a separate output, with a
// noise range (learnt from the channel's own 48 kHz copy) and where the round
// trip comes back a sample short (the input must not show through there);
// it plans no output, and a cancelled job says so.
TEST (RestorationEngine, RestoringOverTheInputGivesTheSameResult)
{
    struct Case
    {
        double rate;
        int channels;
        double seconds;
    };
    // The second case is 20000 samples at 88.2 kHz, the length whose round trip comes back one
    // sample short.
    for (const auto& c : { Case { 44100.0, 2, 0.6 }, Case { 88200.0, 1, 20000 / 88200.0 } })
    {
        const auto input = test::voiceBuffer (c.channels, c.rate, c.seconds);
        Job job { test::allModulesOn() };
        // A noise range from 0.05 s to 0.25 s, which must be reported back as the noise source.
        job.settings.noiseRangeStart = 0.05;
        job.settings.noiseRangeEnd = 0.25;
        RestorationEngine engine (test::threads (2));
        JobStatus separate, over;
        const auto expected = job.run (engine, input, c.rate, &separate);
        // A copy of the input, restored in place by runOverInput.
        auto audio = input;
        ASSERT_TRUE (job.runOverInput (engine, audio, c.rate, &over)) << over.failure;
        EXPECT_TRUE (test::sameAudio (audio, expected)) << c.rate << " Hz";
        EXPECT_EQ (over.noiseSourceUsed, NoiseSource::range);
        EXPECT_EQ (over.channelThreads, std::min (2, c.channels));
        // After both runs, no analysis is left cached in the engine.
        EXPECT_FALSE (engine.hasCachedAnalysis());
    }

    RestorationEngine::Limits noCache;
    noCache.memoryBudget = 0;
    const RestorationEngine engine (noCache);
    const auto withOutput = engine.planMemory (2, 441000, 44100.0);
    const auto overInput = engine.planMemory (2, 441000, 44100.0, true);
    EXPECT_EQ (withOutput.channelThreads, overInput.channelThreads);
    // The only difference is the output buffer: 2 channels × 441000 samples × 4 bytes.
    EXPECT_EQ (withOutput.jobBytes - overInput.jobBytes, 2LL * 441000 * 4);

    // The flag is set before the job starts, so runOverInput returns false and status records the
    // cancellation.
    std::atomic<bool> cancel { true };
    Job cancelled;
    cancelled.cancel = &cancel;
    auto audio = test::voiceBuffer (1, 48000.0, 0.2);
    RestorationEngine fresh;
    JobStatus status;
    EXPECT_FALSE (cancelled.runOverInput (fresh, audio, 48000.0, &status));
    EXPECT_TRUE (status.cancelled);
}
