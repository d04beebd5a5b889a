#pragma once

#include "AudioFileLoading.h"
#include "InputFile.h"

// The decoders behind loadAudioFile, one per kind of file content. Each reads
// only through the opened InputFile, checks every header number before using
// it, grows its buffer with the audio it really decodes, and refuses a file
// that ends before the audio its header promises (see AudioFileLoading.h).

namespace qarn::offline::decoding
{

AudioLoadResult decodeWav (const InputFile& file, const AudioLoadLimits& limits);
AudioLoadResult decodeAiff (const InputFile& file, const AudioLoadLimits& limits);
AudioLoadResult decodeFlac (const InputFile& file, const AudioLoadLimits& limits);
AudioLoadResult decodeOggVorbis (const InputFile& file, const AudioLoadLimits& limits);
AudioLoadResult decodeMp3 (const InputFile& file, const AudioLoadLimits& limits);

/** Why a stream of this shape cannot be loaded, or empty when it can. */
juce::String checkStreamShape (std::int64_t channels, double sampleRate);

/** The reason every decoder gives for a file holding less than it promises. */
inline juce::String truncatedReason()
{
    return "the file is truncated or damaged: its header promises more audio than the file holds";
}

inline juce::String damagedHeaderReason() { return "not a readable audio file (unknown format or damaged header)"; }

} // namespace qarn::offline::decoding
