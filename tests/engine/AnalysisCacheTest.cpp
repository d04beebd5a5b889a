/*
 * Tests the engine's analysis cache, cancellation and failure handling by running Job pairs
 * through one RestorationEngine. A first job fills the cache. A second, altered job then reports
 * through JobStatus whether it reused the analysis, and its output is compared sample for sample
 * with what a fresh engine gives. Cancellation cases set a shared atomic flag before or during a
 * run. They check that the output is empty and that the cache survives only when the cancelled run
 * began from a hit. Failure cases throw from the progress callable. The last test drives
 * JobProgress and ChannelProgress directly.
 */
#include "EngineTestSupport.h"

#include "engine/JobContext.h"

#include "tests/support/TestSignals.h"

#include <functional>
#include <stdexcept>

using namespace qarn::offline;
using test::Job;

namespace
{
constexpr double rate = 44100.0;

// Built once and shared, so every job in every test sees exactly the same half-second stereo
// samples; a cache hit needs identical input.
const juce::AudioBuffer<float>& stereoInput()
{
    static const auto input = test::voiceBuffer (2, rate, 0.5);
    return input;
}

// Two mono prints at 48 kHz that differ only in the last argument passed to voiceBuffer, so
// swapping them changes the noise content but not its shape or rate.
const juce::AudioBuffer<float>& noisePrint (int which)
{
    static const auto first = test::voiceBuffer (1, 48000.0, 0.3, 501);
    static const auto second = test::voiceBuffer (1, 48000.0, 0.3, 733);
    return which == 0 ? first : second;
}

/** A second job's difference from the first one. */
struct Change
{
    const char* name;
    // Edits the copied job, its own copy of the input and the input rate; any of the three may be
    // what changes.
    std::function<void (Job&, juce::AudioBuffer<float>&, double&)> apply;
    // The value status.analysisReused must take for this change.
    bool reusesAnalysis;
};

class CacheReuse : public ::testing::TestWithParam<Change>
{
};

// Found by googletest through argument-dependent lookup, so a failing case is named by its text
// instead of raw bytes.
void PrintTo (const Change& c, std::ostream* os) { *os << c.name; }
} // namespace

// The second job reuses the analysis exactly when nothing it depends on
// changed, and either way gives what a fresh engine gives for its settings.
TEST_P (CacheReuse, ReusesOnlyWhatIsStillValidAndGivesTheFullResult)
{
    const auto& change = GetParam();
    Job first { test::allModulesOn() };
    // De-essing starts off so that the "DE-ESS switched on" case has something to switch on.
    first.settings.deessEnabled = false;

    RestorationEngine engine (test::threads (2));
    first.run (engine, stereoInput(), rate);
    ASSERT_TRUE (engine.hasCachedAnalysis());

    // The copy carries every setting of the first job, so the only difference is what apply makes.
    Job second = first;
    // A copy, so the "one input sample" case can alter it without touching the shared static
    // buffer.
    auto input = stereoInput();
    double secondRate = rate;
    change.apply (second, input, secondRate);

    std::vector<float> progress;
    second.progress = [&progress] (float f) { progress.push_back (f); };
    JobStatus status;
    const auto again = second.run (engine, input, secondRate, &status);
    EXPECT_EQ (status.analysisReused, change.reusesAnalysis);
    EXPECT_TRUE (engine.hasCachedAnalysis());
    ASSERT_FALSE (progress.empty());
    // The first report is the channel mean checked in JobProgress: one channel already at 0.6,
    // where its analysis ends, and the other still at 0, giving (0.6 + 0) / 2 = 0.3. On a miss,
    // detection runs and both channels appear in the status.
    if (change.reusesAnalysis) // straight to the end of the analysis in both channels
        EXPECT_FLOAT_EQ (progress.front(), 0.6f / 2.0f);
    else
        EXPECT_EQ (status.channels.size(), 2u);

    // A default engine starts with an empty cache, so its run is the reference that a cache hit
    // must match exactly, down to the count of noise frames.
    RestorationEngine fresh;
    JobStatus freshStatus;
    const auto full = second.run (fresh, input, secondRate, &freshStatus);
    EXPECT_TRUE (test::sameAudio (again, full));
    EXPECT_EQ (status.noiseFrames, freshStatus.noiseFrames);
}

// The changes that reuse touch only denoise floor, smoothing, start-up direction and de-essing.
// The ones that miss change detection settings of enabled modules, switch those modules off, or
// change the noise estimate method or source, the input or its rate. Even a 1e-6 change to one
// sample misses.
INSTANTIATE_TEST_SUITE_P (
    SecondJobs, CacheReuse,
    ::testing::Values (
        Change { "nothing", [] (Job&, auto&, double&) {}, true },
        Change { "AMOUNT", [] (Job& j, auto&, double&) { j.settings.denoise.floorDb = -30.0f; }, true },
        Change { "SMOOTHING", [] (Job& j, auto&, double&) { j.settings.denoise.smoothing = 0.8f; }, true },
        Change { "noise reducer start-up", [] (Job& j, auto&, double&) { j.settings.denoise.backwardInit = true; },
                 true },
        Change { "DE-ESS switched on", [] (Job& j, auto&, double&) { j.settings.deessEnabled = true; }, true },
        Change { "DE-ESS amount", [] (Job& j, auto&, double&) { j.settings.deess.amount = 12.0f; }, true },
        Change { "SENS with DE-CLICK on", [] (Job& j, auto&, double&) { j.settings.click.thresholdDb = 12.0f; },
                 false },
        Change { "DE-CLICK switched off", [] (Job& j, auto&, double&) { j.settings.declickEnabled = false; }, false },
        Change { "CUT with DE-POP on", [] (Job& j, auto&, double&) { j.settings.pop.cutHz = 90.0f; }, false },
        Change { "DE-POP switched off", [] (Job& j, auto&, double&) { j.settings.depopEnabled = false; }, false },
        Change { "automatic estimate method", [] (Job& j, auto&, double&) { j.settings.denoise.autoMethod = 1; },
                 false },
        Change { "noise selection",
                 [] (Job& j, auto&, double&)
                 {
                     j.settings.noiseRangeStart = 0.05;
                     j.settings.noiseRangeEnd = 0.2;
                 },
                 false },
        Change { "noise file loaded",
                 [] (Job& j, auto&, double&)
                 {
                     j.noise = &noisePrint (0);
                     j.noiseRate = 48000.0;
                 },
                 false },
        Change { "one input sample",
                 [] (Job&, auto& in, double&) { in.setSample (1, 1234, in.getSample (1, 1234) + 1e-6f); }, false },
        Change { "input rate", [] (Job&, auto&, double& r) { r = 48000.0; }, false }));

TEST (AnalysisCache, AnotherNoiseFileIsAMiss)
{
    Job job;
    // Both prints have the same rate and length, so the miss that follows can only come from the
    // noise content itself.
    job.noise = &noisePrint (0);
    job.noiseRate = 48000.0;
    RestorationEngine engine;
    job.run (engine, stereoInput(), rate);

    JobStatus status;
    job.noise = &noisePrint (1);
    job.run (engine, stereoInput(), rate, &status);
    EXPECT_FALSE (status.analysisReused);
}

TEST (AnalysisCache, SettingsOfSwitchedOffModulesDoNotMatter)
{
    Job job; // DE-CLICK and DE-POP off
    RestorationEngine engine;
    job.run (engine, stereoInput(), rate);

    // Both belong to modules that are switched off, so changing them leaves the key of the cached
    // analysis unchanged.
    job.settings.click.thresholdDb = 17.0f;
    job.settings.pop.cutHz = 100.0f;
    JobStatus status;
    job.run (engine, stereoInput(), rate, &status);
    EXPECT_TRUE (status.analysisReused);
    EXPECT_TRUE (status.channels.empty()); // detection did not run
}

TEST (AnalysisCache, ClearCacheForgetsTheAnalysis)
{
    Job job;
    RestorationEngine engine;
    job.run (engine, stereoInput(), rate);
    // The job is unchanged after this, so the miss that follows can only come from the cleared
    // cache.
    engine.clearCache();
    EXPECT_FALSE (engine.hasCachedAnalysis());
    JobStatus status;
    job.run (engine, stereoInput(), rate, &status);
    EXPECT_FALSE (status.analysisReused);
}

TEST (AnalysisCache, AFileTooLongForTheBudgetIsRestoredWithoutCaching)
{
    // (N48 + 1025) * channels * 4 bytes is about 200 kB here.
    for (std::int64_t budget : { std::int64_t { 0 }, std::int64_t { 100000 } })
    {
        RestorationEngine::Limits limits;
        limits.memoryBudget = budget;
        RestorationEngine tight (limits);
        Job job { test::allModulesOn() };
        const auto output = job.run (tight, stereoInput(), rate);
        EXPECT_FALSE (tight.hasCachedAnalysis()) << budget;

        JobStatus status;
        const auto again = job.run (tight, stereoInput(), rate, &status);
        EXPECT_FALSE (status.analysisReused) << budget;

        RestorationEngine roomy;
        // The default engine has room, caches, and gives the same audio, so running under a tight
        // budget does not change the result.
        EXPECT_TRUE (test::sameAudio (output, job.run (roomy, stereoInput(), rate))) << budget;
        EXPECT_TRUE (roomy.hasCachedAnalysis());
    }
}

namespace
{
// How the run learns of cancellation: through a flag already set, through a flag set by the
// progress callable, or through the flag alone.
enum class CancelHow
{
    flagBeforeStart,
    flagFromProgress,    // the window's way: another thread sets the flag
    flagWithoutProgress, // the flag is noticed without any callable
};

struct CancelCase
{
    const char* name;
    CancelHow how;
    // When true, a first complete run fills the cache, so the cancelled run starts from a hit.
    bool duringHit;
};

void PrintTo (const CancelCase& c, std::ostream* os) { *os << c.name; }

class Cancellation : public ::testing::TestWithParam<CancelCase>
{
};
} // namespace

TEST_P (Cancellation, StopsTheJobAndKeepsTheCacheOnlyAfterAHit)
{
    const auto c = GetParam();
    RestorationEngine engine (test::threads (2));
    Job job { test::allModulesOn() };
    if (c.duringHit)
    {
        job.run (engine, stereoInput(), rate);
        job.settings.denoise.floorDb = -24.0f; // a hit that still has work to do
    }

    // The flag starts true except in the progress case. There the first report sets it, and
    // exchange returns the old value, so only reports that arrive after the flag was already true
    // are counted. In the before-start case every report counts, because the flag is set from the
    // start.
    std::atomic<bool> cancel { c.how != CancelHow::flagFromProgress };
    job.cancel = &cancel;
    int reportsAfterCancel = 0;
    if (c.how == CancelHow::flagFromProgress)
        job.progress = [&] (float) { reportsAfterCancel += cancel.exchange (true) ? 1 : 0; };
    else if (c.how == CancelHow::flagBeforeStart)
        job.progress = [&] (float) { ++reportsAfterCancel; };

    JobStatus status;
    const auto output = job.run (engine, stereoInput(), rate, &status);
    EXPECT_TRUE (status.cancelled);
    EXPECT_TRUE (status.failure.empty());
    EXPECT_EQ (output.getNumChannels(), 0);
    EXPECT_EQ (output.getNumSamples(), 0);
    EXPECT_EQ (reportsAfterCancel, 0); // every report after the flag is a cancellation point
    // A cancelled miss leaves no cache. A cancelled hit keeps the analysis it started with.
    EXPECT_EQ (engine.hasCachedAnalysis(), c.duringHit);

    if (c.duringHit) // and the kept cache is still good
    {
        // The job still points at this flag, now false, and has no progress callable, so the
        // resumed run goes to the end.
        cancel = false;
        job.progress = {};
        JobStatus next;
        const auto resumed = job.run (engine, stereoInput(), rate, &next);
        EXPECT_TRUE (next.analysisReused);
        RestorationEngine fresh;
        // The fresh reference run has no flag at all.
        job.cancel = nullptr;
        EXPECT_TRUE (test::sameAudio (resumed, job.run (fresh, stereoInput(), rate)));
    }
}

INSTANTIATE_TEST_SUITE_P (
    WaysAndMoments, Cancellation,
    ::testing::Values (CancelCase { "flag set before a miss", CancelHow::flagBeforeStart, false },
                       CancelCase { "flag set before a hit", CancelHow::flagBeforeStart, true },
                       CancelCase { "flag set from progress during a miss", CancelHow::flagFromProgress, false },
                       CancelCase { "flag set from progress during a hit", CancelHow::flagFromProgress, true },
                       CancelCase { "flag without a progress callable, miss", CancelHow::flagWithoutProgress, false }));

TEST (JobFailure, AnErrorInOneChannelThreadWinsOverTheOthersCancellations)
{
    // The first report throws a real error on its thread and sets the flag, so
    // every other thread ends in a cancellation at its next check.
    const auto input = test::voiceBuffer (4, rate, 0.3);
    std::atomic<bool> cancel { false };
    Job job;
    job.cancel = &cancel;
    job.progress = [&cancel] (float)
    {
        cancel = true;
        throw std::runtime_error ("disk on fire");
    };

    RestorationEngine engine (test::threads (2));
    JobStatus status;
    const auto output = job.run (engine, input, rate, &status);
    // The thrown message becomes the failure, and cancelled stays false even though the other
    // threads stopped on the flag. A failed run keeps no cache.
    EXPECT_EQ (status.failure, "disk on fire");
    EXPECT_FALSE (status.cancelled);
    EXPECT_EQ (output.getNumChannels(), 0);
    EXPECT_FALSE (engine.hasCachedAnalysis());
}

TEST (JobFailure, AFailedChannelThreadStopsItsSiblingsAtTheirNextProgressPoint)
{
    // No cancel flag at all: only the failure itself may stop the other thread,
    // which would otherwise go on through every remaining channel.
    const auto input = test::voiceBuffer (4, rate, 0.3);
    int reports = 0;
    Job job;
    job.progress = [&reports] (float)
    {
        // Only the very first report throws; every later call would raise reports above 1.
        if (reports++ == 0)
            throw std::runtime_error ("disk on fire");
    };

    RestorationEngine engine (test::threads (2));
    JobStatus status;
    const auto output = job.run (engine, input, rate, &status);
    EXPECT_EQ (status.failure, "disk on fire");
    EXPECT_EQ (reports, 1); // not one report after the failure
    EXPECT_EQ (output.getNumChannels(), 0);
}

TEST (JobFailure, AnErrorInAMonoJobEndsItWithItsReasonAndClearsTheCache)
{
    const auto input = test::voiceBuffer (1, rate, 0.3);
    RestorationEngine engine;
    Job job;
    job.run (engine, input, rate);
    ASSERT_TRUE (engine.hasCachedAnalysis());

    // The job is mono, so the reported value is that channel's own progress. The throw comes only
    // past 0.7, after the 0.6 point where analysis ends in the reuse test.
    job.progress = [] (float f)
    {
        if (f > 0.7f)
            throw std::bad_alloc();
    };
    JobStatus status;
    const auto output = job.run (engine, input, rate, &status);
    // An out-of-memory error is turned into a reason that mentions memory, and the cache left by
    // the earlier run is dropped.
    EXPECT_NE (status.failure.find ("memory"), std::string::npos) << status.failure;
    EXPECT_EQ (output.getNumChannels(), 0);
    EXPECT_FALSE (engine.hasCachedAnalysis());
}

TEST (JobProgress, ReportsTheMeanOfTheChannelsAndChecksTheFlagFirst)
{
    std::vector<float> seen;
    const JobProgressCallback callback = [&seen] (float f) { seen.push_back (f); };
    std::atomic<bool> cancel { false };
    // Two channels that each start at 0. Worked through: 0.6 from channel 0 gives (0.6 + 0) / 2 =
    // 0.3, then 1 from channel 1 gives 0.8, then 0 from channel 0 gives 0.5.
    JobProgress progress (callback, &cancel, 2);
    ChannelProgress (progress, 0).report (0.6f);
    ChannelProgress (progress, 1).report (2.0f);  // clamped to 1
    ChannelProgress (progress, 0).report (-1.0f); // clamped to 0
    EXPECT_EQ (seen, (std::vector<float> { 0.3f, 0.8f, 0.5f }));

    cancel = true;
    // The flag is checked before the callable runs, so the callable never sees this report and
    // seen stays at three values.
    EXPECT_THROW (ChannelProgress (progress, 1).report (1.0f), ProcessCancelled);
    EXPECT_EQ (seen.size(), 3u);

    const JobProgressCallback none;
    // With an empty callable the flag is still checked: set, it throws; cleared, the report passes
    // silently.
    JobProgress silent (none, &cancel, 1);
    EXPECT_THROW (ChannelProgress (silent, 0).report (0.5f), ProcessCancelled);
    cancel = false;
    EXPECT_NO_THROW (ChannelProgress (silent, 0).report (0.5f));
}
