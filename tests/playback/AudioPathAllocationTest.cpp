#include "tests/playback/PlaybackTestSupport.h"

#include "engine/WavExport.h"
#include "playback/AudioCallbackEpoch.h"
#include "playback/BlendPlaybackSource.h"
#include "playback/SnapshotPublisher.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// Proves that the audio path allocates and frees nothing: every global
// operator new and delete of this program is counted while `armed` is set,
// and in builds without a sanitizer (which owns these functions there) so are
// malloc, free and friends, which JUCE's buffers use, and pthread_mutex_lock,
// which every lock ends in. Only the test's own thread runs while armed.

namespace
{
std::atomic<bool> armed { false };
std::atomic<long> allocations { 0 };
std::atomic<long> releases { 0 };
std::atomic<long> locks { 0 };

void countAllocation() noexcept
{
    if (armed.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void countRelease (void* p) noexcept
{
    if (p != nullptr && armed.load (std::memory_order_relaxed))
        releases.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

// These replacements pair malloc with free by design; GCC sees the pair after
// inlining a new expression and a delete and would warn of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new (std::size_t size)
{
    countAllocation();
    if (void* p = std::malloc (size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return ::operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return std::malloc (size > 0 ? size : 1);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new (size, tag); }
void operator delete (void* p) noexcept
{
    countRelease (p);
    std::free (p);
}
void operator delete[] (void* p) noexcept { ::operator delete (p); }
void operator delete (void* p, std::size_t) noexcept { ::operator delete (p); }
void operator delete[] (void* p, std::size_t) noexcept { ::operator delete (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { ::operator delete (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { ::operator delete (p); }
#pragma GCC diagnostic pop

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <pthread.h>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }
    void* calloc (size_t count, size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }
    void* realloc (void* p, size_t size)
    {
        countAllocation();
        return __libc_realloc (p, size);
    }
    void free (void* p)
    {
        countRelease (p);
        __libc_free (p);
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        using Lock = int (*) (pthread_mutex_t*);
        // Resolved without a function-local static, whose guard could lock.
        static std::atomic<Lock> real { nullptr };
        auto lock = real.load();
        if (lock == nullptr)
        {
            lock = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
            real.store (lock);
        }
        if (armed.load (std::memory_order_relaxed))
            locks.fetch_add (1, std::memory_order_relaxed);
        return lock (mutex);
    }
}
constexpr bool countsMallocAndLocks = true;
#else
constexpr bool countsMallocAndLocks = false;
#endif

namespace qarn::offline::test
{
namespace
{

struct Counts
{
    long allocations, releases, locks;
};

/** Counts what `work` allocates, frees and locks. */
template <typename Work>
Counts countDuring (Work&& work)
{
    allocations = releases = locks = 0;
    armed = true;
    work();
    armed = false;
    return { allocations.load(), releases.load(), locks.load() };
}

/** The smallest inner callback: the device's channels straight into the source. */
class SourceCallback final : public juce::AudioIODeviceCallback
{
public:
    explicit SourceCallback (juce::AudioSource& s)
        : source (s)
    {
    }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        juce::AudioBuffer<float> buffer (outputs, numOutputs, numSamples); // refers to the device's memory
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

private:
    juce::AudioSource& source;
};

/** Plays blocks through `callback` the way a device would. */
class FakeDevice
{
public:
    void callback (juce::AudioIODeviceCallback& target)
    {
        target.audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, {});
    }
    float peak() const { return juce::jmax (std::abs (left.back()), std::abs (right.back())); }

    static constexpr int blockSize = 512;

private:
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    float* outputs[2] = { left.data(), right.data() };
};

/** Publishes a different snapshot each round (mono or stereo, with or
    without a result) and plays blocks between, switching A/B and moving the
    knobs while armed. Returns the counts over all the armed stretches. */
template <typename PlayBlock>
Counts playAcrossPublications (SnapshotPublisher& publisher, BlendPlaybackSource& source, PlayBlock&& playBlock)
{
    Counts total { 0, 0, 0 };
    for (int round = 0; round < 24; ++round)
    {
        const int channels = 1 + round % 2;
        publisher.publish (noiseBuffer (channels, 48000, (std::uint32_t) round),
                           noiseBuffer (channels, 40000, 100u + (std::uint32_t) round), round % 3 != 0);
        publisher.pruneRetiredSnapshots();
        source.setNextReadPosition (0);

        const auto counts = countDuring (
            [&]
            {
                for (int block = 0; block < 16; ++block)
                {
                    if (block % 4 == 0)
                        source.setPlayProcessed (block % 8 == 0);
                    source.setWet (blendMixFor (block * 6.0));
                    source.setGain (outputGainFor (block - 8.0));
                    playBlock();
                }
            });
        total.allocations += counts.allocations;
        total.releases += counts.releases;
        total.locks += counts.locks;
    }
    return total;
}

TEST (AudioPathAllocation, CountersSeeWhatTheAudioPathWouldDo)
{
    // The check below is only worth something if the counters really count.
    // Through a volatile pointer, so the optimiser cannot drop the pair.
    static int* volatile kept = nullptr;
    auto counts = countDuring (
        []
        {
            kept = new int (1);
            delete kept;
        });
    EXPECT_GE (counts.allocations, 1); // operator new, and malloc beneath it where that is counted too
    EXPECT_GE (counts.releases, 1);
    if constexpr (countsMallocAndLocks)
    {
        counts = countDuring (
            []
            {
                juce::HeapBlock<float> block (64);
                juce::CriticalSection section;
                const juce::ScopedLock held (section);
            });
        EXPECT_EQ (counts.allocations, 1);
        EXPECT_EQ (counts.releases, 1);
        EXPECT_EQ (counts.locks, 1);
    }
}

TEST (AudioPathAllocation, EpochAndSourceAllocateFreeAndLockNothing)
{
    BlendPlaybackSource source;
    SourceCallback inner (source);
    AudioCallbackEpoch epoch (inner);
    SnapshotPublisher publisher (source, epoch);
    source.prepareToPlay (FakeDevice::blockSize, 48000.0);
    FakeDevice device;

    const auto counts = playAcrossPublications (publisher, source, [&] { device.callback (epoch); });
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.releases, 0);
    EXPECT_EQ (counts.locks, 0);
    EXPECT_EQ (epoch.completedCount(), 24u * 16u);
    EXPECT_GT (device.peak(), 0.0f) << "the blocks carried sound";
}

TEST (AudioPathAllocation, WholeChainThroughPlayerAndTransportAllocatesAndFreesNothing)
{
    BlendPlaybackSource source;
    juce::AudioTransportSource transport;
    juce::AudioSourcePlayer player;
    AudioCallbackEpoch epoch (player);
    SnapshotPublisher publisher (source, epoch);

    player.prepareToPlay (48000.0, FakeDevice::blockSize);
    transport.setSource (&source, 0, nullptr, 48000.0, 2);
    player.setSource (&transport);
    publisher.publish (noiseBuffer (2, 48000, 7), nullptr, false); // an empty transport would stop at once
    transport.start();
    FakeDevice device;
    device.callback (epoch); // the player sizes its scratch space on its first call

    // JUCE's player and transport take their own locks; only allocation counts here.
    const auto counts = playAcrossPublications (publisher, source, [&] { device.callback (epoch); });
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.releases, 0);
    EXPECT_TRUE (transport.isPlaying());
    EXPECT_GT (device.peak(), 0.0f) << "the blocks carried sound";

    player.setSource (nullptr);
    transport.setSource (nullptr);
}

} // namespace
} // namespace qarn::offline::test
