/*
 * Drives PlaybackChain through ALSA's null output with scripted main-screen actions and checks the
 * state it reports afterwards. Each HandlerCase is a list of Steps that HandlerRules::run replays
 * against the fixture's chain. StateAfterTheActions then compares the PlayToggle of the last PLAY
 * press, the device and source flags, the playing and processed flags, and a window for the
 * position and length. Further tests let real callbacks run: playing to the end, seeking while
 * stopped, and freeing retired snapshots during playback. A last test uses a missing card to check
 * that the failure is reported and that playback never claims to start.
 */
#include "tests/playback/PlaybackTestSupport.h"
#include "tests/support/AlsaConfiguration.h"

#include "playback/PlaybackChain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

// The chain on a real ALSA device: the test points ALSA at a configuration of
// its own whose default output is the "null" plugin, which accepts any format
// and discards the sound, so the device's thread runs real callbacks on a
// machine without a sound card. A second configuration names a card that does
// not exist, for the failure case.

namespace qarn::offline::test
{
namespace
{

using PlayToggle = PlaybackChain::PlayToggle;

constexpr const char* nullDevice = AlsaConfiguration::nullDevice;
constexpr const char* missingCard = AlsaConfiguration::missingCard;

/** Polls `done` without sleeping for at most `seconds`. */
bool waitUntil (const std::function<bool()>& done, double seconds = 20.0)
{
    // The deadline is fixed once, and done is checked before the clock, so a condition that
    // already holds returns true even when seconds is zero.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Yielding instead of sleeping reacts at once to a device that runs faster than real time,
        // at the cost of keeping a core busy.
        std::this_thread::yield();
    }
    return true;
}

class ChainOnNullDevice : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceRunning; // the device manager posts change messages
    // Members are built in declaration order, so the ALSA configuration is in place before the
    // chain exists and before any device is opened; destruction runs in reverse.
    AlsaConfiguration alsa { nullDevice };
    // Constructed in place, so every test starts with a fresh chain.
    std::optional<PlaybackChain> chain { std::in_place }; // destroyed before ALSA's configuration goes
};

/** One user action on the main screen. */
struct Step
{
    enum Kind
    {
        loadFile,       // value: length in seconds (60 s mono at 48 kHz unless 'alternative')
        loadOtherFile,  // 30 s stereo at 44.1 kHz
        loadEmptyFile,  //
        finishJob,      // a processing result arrives
        pressPlay,      //
        seekTo,         // value: seconds
        choosePlayback, // value: 1 for PROCESSED, 0 for ORIGINAL
    } kind;
    // run reads value only for seekTo and choosePlayback.
    double value = 0.0;
};

struct Expected
{
    // Result of the last pressPlay step, or nullopt when the steps hold none.
    std::optional<PlayToggle> lastPlay;
    bool deviceOpen, sourceAttached, playing, processed;
    double minPosition, maxPosition; // seconds
    // The default of -1 leaves the length unchecked; a case sets 60 or 30 to check it to within 1
    // ms.
    double length = -1.0;            // seconds, checked when not negative
};

struct HandlerCase
{
    const char* name;
    std::vector<Step> steps;
    Expected expected;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<< (std::ostream& os, const HandlerCase& c) { return os << c.name; }

class HandlerRules : public ChainOnNullDevice, public ::testing::WithParamInterface<HandlerCase>
{
protected:
    std::optional<PlayToggle> run (const std::vector<Step>& steps)
    {
        // Overwritten by each press, so only the last toggle's result is returned.
        std::optional<PlayToggle> lastPlay;
        for (const auto& step : steps)
            switch (step.kind)
            {
                case Step::loadFile:
                    // original keeps the loaded buffer so that finishJob can build a processed
                    // result with the same channel count and length.
                    original = constantBuffer (1, 60 * 48000, 0.1f);
                    chain->startNewFile (original, 48000.0);
                    break;
                case Step::loadOtherFile:
                    original = constantBuffer (2, 30 * 44100, 0.1f);
                    chain->startNewFile (original, 44100.0);
                    break;
                case Step::loadEmptyFile:
                    // One channel and no samples: the cases expect the chain to treat this exactly
                    // like having no file.
                    original = std::make_shared<juce::AudioBuffer<float>> (1, 0);
                    chain->startNewFile (original, 48000.0);
                    break;
                case Step::finishJob:
                    // The processed buffer has the loaded one's shape but holds 0.2 instead of
                    // 0.1, so the two versions differ. Because finishJob reads original, every
                    // case puts it after a load step.
                    chain->publishSnapshot (
                        original, constantBuffer (original->getNumChannels(), original->getNumSamples(), 0.2f), true);
                    break;
                case Step::pressPlay:
                    lastPlay = chain->togglePlay();
                    break;
                case Step::seekTo:
                    chain->seek (step.value);
                    break;
                case Step::choosePlayback:
                    // Any non-zero value asks for PROCESSED; the cases expect the chain to refuse
                    // this until a result has arrived.
                    chain->setListenProcessed (step.value != 0.0);
                    break;
            }
        return lastPlay;
    }

    SharedBuffer original;
};

TEST_P (HandlerRules, StateAfterTheActions)
{
    const auto& c = GetParam();
    const auto lastPlay = run (c.steps);
    const auto& e = c.expected;

    EXPECT_EQ (lastPlay, e.lastPlay);
    EXPECT_EQ (chain->isDeviceOpen(), e.deviceOpen);
    EXPECT_EQ (chain->isSourceAttached(), e.sourceAttached);
    EXPECT_EQ (chain->isPlaying(), e.playing);
    EXPECT_EQ (chain->isListeningProcessed(), e.processed);
    // The position must fall in [minPosition, maxPosition]. Equal bounds demand an exact value,
    // such as 0 after a clamp or a fresh load.
    EXPECT_GE (chain->positionSeconds(), e.minPosition);
    EXPECT_LE (chain->positionSeconds(), e.maxPosition);
    if (e.length >= 0.0)
    {
        // 1 ms tolerance, e.g. 60 * 48000 samples at 48 kHz must report 60.000 s.
        EXPECT_NEAR (chain->lengthSeconds(), e.length, 1.0e-3);
    }
    // No case may leave a device error, since the null device accepts any format; the stream
    // prints the error if this check fails.
    EXPECT_TRUE (chain->deviceError().isEmpty()) << chain->deviceError();
}

// Fed to seek by SeekToNaNGoesToStart, which then expects a position of exactly 0.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Example: after a seek to 30 s followed by PLAY, the allowed window is [29.998, 50] s.
constexpr double slack = 2.0e-3; // the transport converts positions through the device's rate

// The null device plays faster than real time, but a 60 s file still lasts
// seconds, far longer than any check below takes: positions right after a
// start are bounded well away from both the start point and the end.
const HandlerCase handlerCases[] = {
    { "PlayWithoutFileDoesNothing",
      { { Step::pressPlay } },
      { PlayToggle::nothingToPlay, false, false, false, false, 0, 0 } },
    { "PlayWithEmptyFileDoesNothing",
      { { Step::loadEmptyFile }, { Step::pressPlay } },
      { PlayToggle::nothingToPlay, false, false, false, false, 0, 0 } },
    { "PlayOpensDeviceAndStarts",
      { { Step::loadFile }, { Step::pressPlay } },
      { PlayToggle::started, true, true, true, false, 0, 20, 60 } },
    { "PlayWhilePlayingStops",
      { { Step::loadFile }, { Step::pressPlay }, { Step::pressPlay } },
      { PlayToggle::stopped, true, true, false, false, 0, 20, 60 } },
    { "PlayAtEndRestartsFromZero",
      { { Step::loadFile }, { Step::seekTo, 1.0e9 }, { Step::pressPlay } },
      { PlayToggle::started, true, true, true, false, 0, 20 } },
    { "PlayWithinTenMillisecondsOfEndRestarts",
      { { Step::loadFile }, { Step::seekTo, 60.0 - 0.005 }, { Step::pressPlay } },
      { PlayToggle::started, true, true, true, false, 0, 20 } },
    { "PlayBeforeTheEndContinuesThere",
      { { Step::loadFile }, { Step::seekTo, 30.0 }, { Step::pressPlay } },
      { PlayToggle::started, true, true, true, false, 30 - slack, 50 } },
    { "SeekBeforeAnyPlayOpensDeviceWithoutPlaying",
      { { Step::loadFile }, { Step::seekTo, 2.0 } },
      { std::nullopt, true, true, false, false, 2 - slack, 2 + slack, 60 } },
    { "SeekWithoutFileDoesNothing", { { Step::seekTo, 2.0 } }, { std::nullopt, false, false, false, false, 0, 0 } },
    { "SeekBeforeStartClampsToZero",
      { { Step::loadFile }, { Step::seekTo, -5.0 } },
      { std::nullopt, true, true, false, false, 0, 0 } },
    { "SeekPastEndClampsToLength",
      { { Step::loadFile }, { Step::seekTo, 1.0e9 } },
      { std::nullopt, true, true, false, false, 60 - slack, 60 + slack } },
    { "SeekToNaNGoesToStart",
      { { Step::loadFile }, { Step::seekTo, 10.0 }, { Step::seekTo, nan } },
      { std::nullopt, true, true, false, false, 0, 0 } },
    { "NewFileStopsRewindsAndReturnsToOriginal",
      { { Step::loadFile },
        { Step::finishJob },
        { Step::choosePlayback, 1 },
        { Step::pressPlay },
        { Step::seekTo, 20.0 },
        { Step::loadOtherFile } },
      { PlayToggle::started, true, true, false, false, 0, 0, 30 } },
    { "NewFileBeforeDeviceOpenedLeavesItClosed",
      { { Step::loadFile }, { Step::loadOtherFile } },
      { std::nullopt, false, false, false, false, 0, 0 } },
    { "ProcessedRefusedWithoutResult",
      { { Step::loadFile }, { Step::choosePlayback, 1 } },
      { std::nullopt, false, false, false, false, 0, 0 } },
    { "ProcessedChosenOnceResultArrives",
      { { Step::loadFile }, { Step::finishJob }, { Step::choosePlayback, 1 } },
      { std::nullopt, false, false, false, true, 0, 0 } },
};

// The lambda names each generated test after its case, e.g.
// Chain/HandlerRules.PlayAtEndRestartsFromZero. gtest accepts only letters, digits and underscores
// there, so case names must keep to those and stay unique.
INSTANTIATE_TEST_SUITE_P (Chain, HandlerRules, ::testing::ValuesIn (handlerCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (ChainOnNullDevice, PlaysToTheEndStopsItselfAndPlaysAgainFromTheStart)
{
    // Short enough that the null device reaches the end quickly.
    auto original = noiseBuffer (1, 24000, 5); // half a second
    chain->startNewFile (original, 48000.0);
    ASSERT_EQ (chain->togglePlay(), PlayToggle::started);
    ASSERT_TRUE (chain->hasOutput());

    // Read after the start, so the later comparison proves that callbacks ran during playback.
    const auto callbacksAtStart = chain->callbackCounts().completedCount();
    ASSERT_TRUE (waitUntil ([&] { return chain->positionSeconds() > 0.0; })) << "the position never moved";
    // Reaching the end must stop the transport by itself; nothing here presses PLAY before this
    // wait ends.
    ASSERT_TRUE (waitUntil ([&] { return ! chain->isPlaying(); })) << "the transport never reached the end";
    EXPECT_GT (chain->callbackCounts().completedCount(), callbacksAtStart);
    // With 0.5 s of material, the stop position must be at least 0.49 s.
    EXPECT_GE (chain->positionSeconds(), chain->lengthSeconds() - 0.01);

    EXPECT_EQ (chain->togglePlay(), PlayToggle::started);
    // Had PLAY resumed from the end, the position would be at least 0.49 s; a value below 0.4
    // shows playback began again from 0.
    EXPECT_LT (chain->positionSeconds(), 0.4) << "PLAY after the end starts again from 0";
}

TEST_F (ChainOnNullDevice, SeekMovesThePlayheadButPlaybackStaysStopped)
{
    chain->startNewFile (noiseBuffer (2, 10 * 48000, 6), 48000.0);
    // A seek before any PLAY opens the device, so callbacks run even though nothing plays.
    chain->seek (2.0);
    const auto callbacks = chain->callbackCounts().completedCount();
    // More than 20 further callbacks must complete, which gives stopped playback many chances to
    // move the playhead if it wrongly advanced.
    ASSERT_TRUE (waitUntil ([&] { return chain->callbackCounts().completedCount() > callbacks + 20; }));
    EXPECT_FALSE (chain->isPlaying());
    EXPECT_NEAR (chain->positionSeconds(), 2.0, slack);
}

TEST_F (ChainOnNullDevice, SnapshotsRetiredWhilePlayingAreFreedOnceCallbacksMoveOn)
{
    auto original = noiseBuffer (1, 60 * 48000, 7);
    chain->startNewFile (original, 48000.0);
    ASSERT_EQ (chain->togglePlay(), PlayToggle::started);
    // Publishing while playing leaves earlier snapshots on the retired list, which pruning can
    // empty only after callbacks have moved past them.
    for (int i = 0; i < 5; ++i)
        chain->publishSnapshot (original, noiseBuffer (1, 1000, 8 + (std::uint32_t) i), true);

    ASSERT_TRUE (waitUntil (
        [&]
        {
            // Pruning inside the wait retries on every poll, since a retired snapshot can go only
            // after a later callback has completed.
            chain->pruneRetiredSnapshots();
            return chain->snapshots().retiredCount() == 0;
        }));
    // Swapping snapshots must not stop the transport.
    EXPECT_TRUE (chain->isPlaying());
}

TEST (ChainWithoutOutput, ReportsWhyAndDoesNotPretendToPlay)
{
    juce::ScopedJuceInitialiser_GUI juceRunning;
    // Created before the chain, so the chain tries to open the missing card; locals are destroyed
    // in reverse order, the chain first.
    AlsaConfiguration alsa { missingCard };
    PlaybackChain chain;
    chain.startNewFile (noiseBuffer (2, 48000, 9), 48000.0);

    EXPECT_EQ (chain.togglePlay(), PlayToggle::noOutput);
    EXPECT_TRUE (chain.isDeviceOpen()) << "the attempt is made once, like a successful opening";
    EXPECT_FALSE (chain.hasOutput());
    EXPECT_FALSE (chain.isPlaying());
    EXPECT_FALSE (chain.deviceError().isEmpty());
    EXPECT_EQ (chain.ensureAudioReady (true, 48000.0, 2), chain.deviceError()) << "the reason stays available";

    chain.seek (0.5); // the playhead still moves
    EXPECT_NEAR (chain.positionSeconds(), 0.5, slack);
    // A second PLAY gives noOutput again.
    EXPECT_EQ (chain.togglePlay(), PlayToggle::noOutput);
    // Printed so that the reported reason can be read in the test log.
    std::cout << "device error here: " << chain.deviceError() << "\n";
}

} // namespace
} // namespace qarn::offline::test
