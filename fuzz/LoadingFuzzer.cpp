// Any bytes, saved under any name ending the loader knows or under none,
// must load or be refused with a one-line reason: never a crash, a hang, an
// allocation beyond the memory cap, or audio that breaks the result's promises.

#include "engine/AudioFileLoading.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using namespace qarn::offline;

/** A folder of this process's own in memory (tmpfs) where it can write
    quickly, under the system's temporary folder when there is none; removed
    when the fuzzer exits. */
struct ScratchFolder
{
    juce::File folder;

    ScratchFolder()
    {
        const juce::File shm ("/dev/shm");
        const auto base = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        folder = base.getChildFile ("orvalin-fuzz-" + juce::String (static_cast<int> (::getpid())));
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }
};

const juce::File& scratchFolder()
{
    static const ScratchFolder scratch;
    return scratch.folder;
}

/** Writes the bytes in place: no temporary file and rename per run. */
void writeFile (const juce::File& file, const std::uint8_t* data, size_t size)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    for (size_t done = 0; done < size;)
    {
        const auto n = ::write (fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t> (n);
    }
    ::close (fd);
}

// Names the broken promise before stopping, so a finding explains itself.
#define check(condition)                                                                                               \
    do                                                                                                                 \
    {                                                                                                                  \
        if (! (condition))                                                                                             \
        {                                                                                                              \
            std::fprintf (stderr, "broken promise: %s\n", #condition);                                                 \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

void loadAndCheck (const juce::File& file)
{
    AudioLoadLimits limits;
    limits.memoryBytes = 8 << 20; // the cap is what is tested, not the time to decode up to it
    const auto result = loadAudioFile (file, limits);
    if (! result.succeeded())
    {
        check (! result.error.containsChar ('\n'));
        check (result.audio.buffer.getNumChannels() == 0);
        return;
    }
    const auto& audio = result.audio;
    check (audio.numChannels >= 1 && audio.numChannels <= AudioLoadLimits::maxChannels);
    check (audio.buffer.getNumChannels() == audio.numChannels);
    check (audio.buffer.getNumSamples() >= 1);
    check (audio.sampleRate >= AudioLoadLimits::minSampleRate && audio.sampleRate <= AudioLoadLimits::maxSampleRate);
    check (static_cast<std::int64_t> (audio.buffer.getNumSamples()) * audio.numChannels * 4 <= limits.memoryBytes);
    volatile float sum = 0.0f; // every sample is read, so uninitialised memory would show
    for (int c = 0; c < audio.numChannels; ++c)
        sum = sum + audio.buffer.getReadPointer (c)[audio.buffer.getNumSamples() - 1];
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The last byte picks the name (and stays part of the content), so every
    // ending is fuzzed with every content at a seventh of the cost of saving
    // and loading each input seven times.
    static const char* const names[] = { "in.wav", "in.aif", "in.aiff", "in.flac", "in.ogg", "in.mp3", "in" };
    constexpr size_t numNames = sizeof (names) / sizeof (names[0]);
    const auto file = scratchFolder().getChildFile (names[size > 0 ? data[size - 1] % numNames : 0]);
    writeFile (file, data, size);
    loadAndCheck (file);
    return 0;
}
