#include "AudioFileLoading.h"

#include "AudioDecoders.h"
#include "InputFile.h"

#include <array>
#include <cstring>

namespace qarn::offline
{
namespace
{
/** Kinds of audio content this program reads. */
enum class Content
{
    unknown,
    wav,
    aiff,
    flac,
    oggVorbis,
    mp3
};

bool startsWith (const std::uint8_t* bytes, size_t size, size_t offset, const char* text)
{
    const auto n = std::strlen (text);
    return offset + n <= size && std::memcmp (bytes + offset, text, n) == 0;
}

/** An MPEG audio frame header (layer I to III) at `p`. */
bool isMpegFrameHeader (const std::uint8_t* p)
{
    return p[0] == 0xff && (p[1] & 0xe0) == 0xe0 // frame sync
           && (p[1] & 0x18) != 0x08              // a known MPEG version
           && (p[1] & 0x06) != 0x00              // a known layer
           && (p[2] & 0xf0) != 0xf0              // a valid bit-rate index
           && (p[2] & 0x0c) != 0x0c;             // a valid sample-rate index
}

/** What the first bytes say the file holds; the name's extension only breaks a tie. */
Content sniff (const InputFile& file, const juce::String& extension)
{
    std::array<std::uint8_t, 16> head {};
    const auto got = static_cast<size_t> (file.readAt (0, head.data(), static_cast<std::int64_t> (head.size())));
    const auto* b = head.data();
    if ((startsWith (b, got, 0, "RIFF") || startsWith (b, got, 0, "RF64")) && startsWith (b, got, 8, "WAVE"))
        return Content::wav;
    if (startsWith (b, got, 0, "FORM") && (startsWith (b, got, 8, "AIFF") || startsWith (b, got, 8, "AIFC")))
        return Content::aiff;
    if (startsWith (b, got, 0, "fLaC"))
        return Content::flac;
    if (startsWith (b, got, 0, "OggS"))
        return Content::oggVorbis;
    if (startsWith (b, got, 0, "ID3") && got >= 10)
    {
        // A tag in front: FLAC files may carry one too, so look behind it.
        const std::int64_t tagSize =
            10 + ((b[6] & 0x7f) << 21) + ((b[7] & 0x7f) << 14) + ((b[8] & 0x7f) << 7) + (b[9] & 0x7f);
        std::uint8_t behind[4] {};
        return file.readExactly (tagSize, behind, 4) && std::memcmp (behind, "fLaC", 4) == 0 ? Content::flac
                                                                                             : Content::mp3;
    }
    if (got >= 4 && isMpegFrameHeader (b))
        return Content::mp3;
    // MP3 streams may begin with a little junk before the first frame.
    if (extension.equalsIgnoreCase (".mp3") || extension.equalsIgnoreCase (".mp2"))
        return Content::mp3;
    return Content::unknown;
}
} // namespace

AudioLoadResult loadAudioFile (const juce::File& file, const AudioLoadLimits& limits)
{
    const InputFile input (file);
    if (! input.isOpen())
    {
        AudioLoadResult refused;
        refused.error = input.error();
        return refused;
    }
    switch (sniff (input, file.getFileExtension()))
    {
        case Content::wav:
            return decoding::decodeWav (input, limits);
        case Content::aiff:
            return decoding::decodeAiff (input, limits);
        case Content::flac:
            return decoding::decodeFlac (input, limits);
        case Content::oggVorbis:
            return decoding::decodeOggVorbis (input, limits);
        case Content::mp3:
            return decoding::decodeMp3 (input, limits);
        case Content::unknown:
            break;
    }
    AudioLoadResult refused;
    refused.error = decoding::damagedHeaderReason();
    return refused;
}

} // namespace qarn::offline
