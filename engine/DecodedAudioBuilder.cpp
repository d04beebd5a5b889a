/*
 * Grows one multichannel float buffer as decoded blocks arrive, then hands it over trimmed to the
 * frames actually appended. Every append and reservation goes through makeRoom. It enforces a
 * 32-bit per-channel length and an optional byte cap, and grows by doubling so that repeated
 * appends stay cheap. A failure leaves a reason for the caller. take ends the build by moving or
 * copying the audio out.
 */
#include "DecodedAudioBuilder.h"

#include <algorithm>
#include <climits>
#include <new>

namespace qarn::offline
{
namespace
{
constexpr std::int64_t firstBlockFrames = 1 << 18; // what a claimed length may reserve up front

// Rounds up to whole mebibytes: 1 byte gives 1 MB, and 1048577 bytes gives 2 MB.
juce::String megabytes (std::int64_t bytes) { return juce::String ((bytes + (1 << 20) - 1) >> 20) + " MB"; }
} // namespace

juce::String tooLargeForMemory (std::int64_t neededBytes, std::int64_t memoryBytes)
{
    return "the decoded audio needs " + megabytes (neededBytes) + ", more memory than this machine has ("
           + megabytes (memoryBytes) + ")";
}

DecodedAudioBuilder::DecodedAudioBuilder (int channelsToHold, std::int64_t memoryBytes)
    : numChannels (channelsToHold),
      memoryLimit (memoryBytes)
{
}

bool DecodedAudioBuilder::expect (std::int64_t frames)
{
    // A negative hint becomes 0 and any hint above 262144 frames becomes 262144, so a false header
    // length cannot force a large first allocation.
    return makeRoom (std::clamp<std::int64_t> (frames, 0, firstBlockFrames));
}

bool DecodedAudioBuilder::makeRoom (std::int64_t extraFrames)
{
    const auto needed = used + extraFrames;
    if (needed <= buffer.getNumSamples())
        return true;
    if (needed > INT_MAX)
    {
        reason = "the file is too long: more than " + juce::String (INT_MAX) + " samples per channel";
        return false;
    }
    const auto bytesPerFrame = static_cast<std::int64_t> (numChannels) * static_cast<std::int64_t> (sizeof (float));
    if (memoryLimit > 0 && needed * bytesPerFrame > memoryLimit)
    {
        reason = tooLargeForMemory (needed * bytesPerFrame, memoryLimit);
        return false;
    }
    // Doubles, limited by INT_MAX and then by the cap, but never below what is needed. With 2
    // channels (8 bytes a frame), a 3 MB cap, 262144 frames held and 4096 more asked, needed is
    // 266240. Doubling offers 524288, the cap allows 393216, so 393216 is allocated.
    auto capacity = std::max<std::int64_t> (needed, 2 * static_cast<std::int64_t> (buffer.getNumSamples()));
    capacity = std::min<std::int64_t> (capacity, INT_MAX);
    if (memoryLimit > 0)
        capacity = std::max (needed, std::min (capacity, memoryLimit / bytesPerFrame));
    try
    {
        // Samples already held are kept across the resize. The grown tail is left uncleared, since
        // only frames below used are read.
        buffer.setSize (numChannels, static_cast<int> (capacity), true, false, false);
    }
    catch (const std::bad_alloc&)
    {
        reason = "not enough memory to load the file";
        return false;
    }
    return true;
}

bool DecodedAudioBuilder::appendInterleaved (const float* samples, int frames)
{
    if (frames <= 0)
        return true;
    if (! makeRoom (frames))
        return false;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = buffer.getWritePointer (c, static_cast<int> (used));
        for (int i = 0; i < frames; ++i)
            out[i] = samples[static_cast<size_t> (i) * static_cast<size_t> (numChannels) + static_cast<size_t> (c)];
    }
    used += frames;
    return true;
}

bool DecodedAudioBuilder::appendPlanar (const std::int32_t* const* channels, int frames, float scale)
{
    if (frames <= 0)
        return true;
    if (! makeRoom (frames))
        return false;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = buffer.getWritePointer (c, static_cast<int> (used));
        for (int i = 0; i < frames; ++i)
            out[i] = static_cast<float> (channels[c][i]) * scale;
    }
    used += frames;
    return true;
}

bool DecodedAudioBuilder::appendPlanar (const float* const* channels, int frames)
{
    if (frames <= 0)
        return true;
    if (! makeRoom (frames))
        return false;
    for (int c = 0; c < numChannels; ++c)
        buffer.copyFrom (c, static_cast<int> (used), channels[c], frames);
    used += frames;
    return true;
}

juce::AudioBuffer<float> DecodedAudioBuilder::take()
{
    const auto length = static_cast<int> (used);
    if (length == buffer.getNumSamples())
        return std::move (buffer);
    // Copy into an exact buffer rather than keep up to twice the memory.
    juce::AudioBuffer<float> exact (numChannels, length);
    for (int c = 0; c < numChannels; ++c)
        exact.copyFrom (c, 0, buffer, c, 0, length);
    // Frees the oversized buffer at once, so the builder holds no audio after take.
    buffer.setSize (0, 0);
    return exact;
}

} // namespace qarn::offline
