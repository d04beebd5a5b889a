#include "tests/playback/PlaybackTestSupport.h"

#include "engine/WavExport.h"
#include "playback/AudioCallbackEpoch.h"
#include "playback/BlendPlaybackSource.h"
#include "playback/SnapshotPublisher.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// One thread plays blocks without pause through the epoch, as the device
// would, while this thread publishes and prunes thousands of snapshots. Every
// buffer overwrites itself with a huge value just before it is freed, so a
// snapshot freed while the audio thread could still read it is heard (and, in
// the sanitizer builds, reported).

namespace qarn::offline::test
{
namespace
{

constexpr float poison = 1.0e6f;
constexpr int fileLength = 8192;
constexpr int blockSize = 2048;

/** A buffer of `value` that counts itself in `live` and poisons itself when freed. */
SharedBuffer trackedBuffer (int channels, float value, std::atomic<int>& live)
{
    auto* buffer = new juce::AudioBuffer<float> (channels, fileLength);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer->getWritePointer (c), value, fileLength);
    ++live;
    return SharedBuffer (buffer,
                         [&live] (juce::AudioBuffer<float>* dying)
                         {
                             for (int c = 0; c < dying->getNumChannels(); ++c)
                                 juce::FloatVectorOperations::fill (dying->getWritePointer (c), poison,
                                                                    dying->getNumSamples());
                             delete dying;
                             --live;
                         });
}

/** Plays blocks on its own thread until destroyed, checking every sample. */
class AudioThread
{
public:
    AudioThread (AudioCallbackEpoch& epochToCall, BlendPlaybackSource& sourceToRewind)
        : epoch (epochToCall),
          source (sourceToRewind),
          thread ([this] { run(); })
    {
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    std::atomic<long> poisonedSamples { 0 }, soundingSamples { 0 };

private:
    void run()
    {
        std::vector<float> left (blockSize), right (blockSize);
        float* outputs[] = { left.data(), right.data() };
        while (running)
        {
            // Loop the material so that the buffers are really read all along.
            if (source.getNextReadPosition() >= fileLength)
                source.setNextReadPosition (0);
            epoch.audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, {});
            for (const auto* channel : outputs)
                for (int i = 0; i < blockSize; ++i)
                {
                    if (std::abs (channel[i]) > 100.0f)
                        ++poisonedSamples;
                    else if (channel[i] != 0.0f)
                        ++soundingSamples;
                }
        }
    }

    AudioCallbackEpoch& epoch;
    BlendPlaybackSource& source;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** Waits (without sleeping) until the audio thread has finished another callback. */
bool waitForCallback (const AudioCallbackEpoch& epoch)
{
    const auto before = epoch.completedCount();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (epoch.completedCount() == before)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST (SnapshotReclamation, NothingFreedWhileReadableNothingLeftOver)
{
    std::atomic<int> liveBuffers { 0 };
    BlendPlaybackSource source;
    juce::AudioSourcePlayer player;
    AudioCallbackEpoch epoch (player);
    auto publisher = std::make_unique<SnapshotPublisher> (source, epoch);

    source.prepareToPlay (blockSize, 48000.0);
    player.prepareToPlay (48000.0, blockSize);
    player.setSource (&source);

    constexpr int publications = 3000;
    {
        AudioThread audio (epoch, source);
        for (int i = 0; i < publications; ++i)
        {
            const float level = 0.1f + 0.8f * (float) (i % 17) / 17.0f;
            publisher->publish (trackedBuffer (1 + i % 2, level, liveBuffers),
                                trackedBuffer (1 + i % 2, -level, liveBuffers), i % 3 != 0);
            source.setPlayProcessed (i % 5 < 3);
            source.setWet (blendMixFor ((i * 7) % 101));
            source.setGain (outputGainFor ((i % 13) - 6.0));
            publisher->pruneRetiredSnapshots();

            if (i % 32 == 31)
            {
                // Once one more callback has finished, every snapshot retired
                // before it is free to go: the list must then be empty.
                ASSERT_TRUE (waitForCallback (epoch)) << "the audio thread stalled";
                publisher->pruneRetiredSnapshots();
                ASSERT_EQ (publisher->retiredCount(), 0u) << "after publication " << i;
            }
        }
        EXPECT_EQ (audio.poisonedSamples.load(), 0) << "a freed buffer was played";
        EXPECT_GT (audio.soundingSamples.load(), 0) << "the audio thread never read a snapshot";
    }

    publisher->pruneRetiredSnapshots(); // no callback runs any more
    EXPECT_EQ (publisher->retiredCount(), 0u);
    EXPECT_EQ (liveBuffers.load(), 2) << "only the current snapshot's buffers remain";
    publisher.reset();
    EXPECT_EQ (liveBuffers.load(), 0) << "a buffer leaked";
    EXPECT_GE (epoch.completedCount(), (std::uint64_t) publications / 32);
    player.setSource (nullptr);
}

} // namespace
} // namespace qarn::offline::test
