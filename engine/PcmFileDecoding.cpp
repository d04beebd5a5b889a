// WAV and AIFF: the chunk tables are walked here rather than by JUCE's
// readers, which allocate whatever a metadata chunk's size field says and
// read sample sizes they do not decode as silence. Only the format and data
// chunks are used; every other chunk is stepped over unread.

#include "AudioDecoders.h"
#include "DecodedAudioBuilder.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qarn::offline::decoding
{
namespace
{
// How a sample's bits are read: as two's-complement integers, as offset-binary integers (only the
// 1-byte WAV case), or as IEEE floats of 4 or 8 bytes.
enum class Coding
{
    signedInt,
    unsignedInt, // 8-bit WAV
    floating
};

/** Where the samples are and how they are stored. */
struct PcmLayout
{
    int channels = 0;
    double sampleRate = 0.0;
    // bits may be smaller than containerBytes * 8; containerFor makes sure that containerBytes
    // holds at least (bits + 7) / 8 bytes and at most 4.
    int bits = 0; // significant bits; samples sit left-justified in their container
    int containerBytes = 0;
    Coding coding = Coding::signedInt;
    bool bigEndian = false;
    // The byte offset of the first frame in the file, and the number of whole frames there;
    // decodePcm reads exactly frames * channels * containerBytes bytes from here.
    std::int64_t dataOffset = 0;
    std::int64_t frames = 0;
};

// The top byte is widened to 32 bits before its shift, because p[3] << 24 on a promoted int would
// overflow whenever its high bit is set.
std::uint32_t le32 (const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t (p[3]) << 24); }
std::uint16_t le16 (const std::uint8_t* p) { return static_cast<std::uint16_t> (p[0] | (p[1] << 8)); }
std::uint32_t be32 (const std::uint8_t* p) { return (std::uint32_t (p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
std::uint16_t be16 (const std::uint8_t* p) { return static_cast<std::uint16_t> ((p[0] << 8) | p[1]); }
std::uint64_t le64 (const std::uint8_t* p) { return le32 (p) | (std::uint64_t (le32 (p + 4)) << 32); }
bool named (const std::uint8_t* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

/** Converts `count` samples of `Bytes`-byte integers, left-justified, to floats. */
template <int Bytes, bool BigEndian, bool Unsigned>
void convertIntegers (const std::uint8_t* in, float* out, size_t count)
{
    for (size_t i = 0; i < count; ++i, in += Bytes)
    {
        // Each container is packed into the top bytes of u, so every width ends up with the same
        // scale. For example, little-endian 24-bit bytes 01 02 03 become 0x03020100.
        std::uint32_t u = 0; // the container, left-justified in 32 bits
        for (int b = 0; b < Bytes; ++b)
            u |= std::uint32_t (in[BigEndian ? b : Bytes - 1 - b]) << (24 - 8 * b);
        // Flipping the top bit turns offset binary into two's complement: 8-bit 0x80 becomes 0 and
        // 0xFF becomes 0x7F000000, which is about 0.992.
        if constexpr (Unsigned)
            u ^= 0x80000000u;
        // Reading u as signed and dividing by 2^31 maps the container's full range onto -1 up to
        // just under 1, whatever the container width.
        out[i] = static_cast<float> (static_cast<std::int32_t> (u)) * (1.0f / 2147483648.0f);
    }
}

/** Converts `count` IEEE floating-point samples of `Bytes` bytes to floats. */
template <int Bytes, bool BigEndian>
void convertFloats (const std::uint8_t* in, float* out, size_t count)
{
    for (size_t i = 0; i < count; ++i, in += Bytes)
    {
        // The bytes are put into host order, which is assumed to be little-endian, and then copied
        // bit for bit into a float or double.
        std::array<std::uint8_t, Bytes> b;
        for (int k = 0; k < Bytes; ++k)
            b[static_cast<size_t> (k)] = in[BigEndian ? Bytes - 1 - k : k];
        if constexpr (Bytes == 4)
        {
            std::memcpy (&out[i], b.data(), 4);
        }
        else
        {
            double d;
            std::memcpy (&d, b.data(), 8);
            // Doubles outside the float range are clamped to ±float max rather than turning into
            // infinity, while NaN passes through as a float NaN.
            constexpr double largest = std::numeric_limits<float>::max();
            out[i] = std::isnan (d) ? std::numeric_limits<float>::quiet_NaN()
                                    : static_cast<float> (d > largest    ? largest
                                                          : d < -largest ? -largest
                                                                         : d);
        }
    }
}

using Converter = void (*) (const std::uint8_t*, float*, size_t);

/** The conversion for a layout's storage (its container size is already checked). */
Converter converterFor (const PcmLayout& layout)
{
    const bool be = layout.bigEndian;
    if (layout.coding == Coding::floating)
        return layout.containerBytes == 4 ? (be ? convertFloats<4, true> : convertFloats<4, false>)
                                          : (be ? convertFloats<8, true> : convertFloats<8, false>);
    // Only 1-byte containers keep unsignedInt, because decodeWav turns it back into signedInt for
    // wider containers. Byte order plays no part for a single byte, so case 1 ignores it too.
    if (layout.coding == Coding::unsignedInt)
        return convertIntegers<1, false, true>;
    switch (layout.containerBytes)
    {
        case 1:
            return convertIntegers<1, false, false>;
        case 2:
            return be ? convertIntegers<2, true, false> : convertIntegers<2, false, false>;
        case 3:
            return be ? convertIntegers<3, true, false> : convertIntegers<3, false, false>;
        default:
            return be ? convertIntegers<4, true, false> : convertIntegers<4, false, false>;
    }
}

AudioLoadResult decodePcm (const InputFile& file, const PcmLayout& layout, const AudioLoadLimits& limits,
                           const char* formatName)
{
    AudioLoadResult result;
    // The stream's shape is checked before anything is reserved, so a bad channel count or rate
    // never reaches the builder.
    if (auto problem = checkStreamShape (layout.channels, layout.sampleRate); problem.isNotEmpty())
    {
        result.error = problem;
        return result;
    }
    if (layout.frames < 1)
    {
        result.error = "the file holds no audio";
        return result;
    }
    const auto frameBytes = static_cast<std::int64_t> (layout.channels) * layout.containerBytes;
    // The data that the header promises must lie wholly inside the file; otherwise the file is
    // refused as truncated before any memory is reserved.
    if (layout.dataOffset + layout.frames * frameBytes > file.size())
    {
        result.error = truncatedReason();
        return result;
    }

    DecodedAudioBuilder builder (layout.channels, limits.memoryBytes);
    // All frames are reserved at once, under limits.memoryBytes, so an oversized file fails here
    // with the builder's message instead of in the middle of the read.
    if (! builder.reserveExactly (layout.frames))
    {
        result.error = builder.error();
        return result;
    }
    // The read blocks are about 64 KiB. For stereo 24-bit audio, frameBytes is 6, which gives
    // 65536 / 6 = 10922 frames and 65532 raw bytes per block. The max with 1 covers frames larger
    // than 64 KiB.
    const int blockFrames = static_cast<int> (std::max<std::int64_t> (1, (1 << 16) / frameBytes));
    std::vector<std::uint8_t> raw (static_cast<size_t> (blockFrames * frameBytes));
    std::vector<float> interleaved (static_cast<size_t> (blockFrames) * static_cast<size_t> (layout.channels));
    const auto convert = converterFor (layout);
    for (std::int64_t done = 0; done < layout.frames;)
    {
        const int frames = static_cast<int> (std::min<std::int64_t> (blockFrames, layout.frames - done));
        // Each block is read at its exact offset, so a short read of any block refuses the whole
        // file rather than leaving silence behind.
        if (! file.readExactly (layout.dataOffset + done * frameBytes, raw.data(), frames * frameBytes))
        {
            result.error = "the file could not be read to its end";
            return result;
        }
        convert (raw.data(), interleaved.data(), static_cast<size_t> (frames) * static_cast<size_t> (layout.channels));
        builder.appendInterleaved (interleaved.data(), frames); // room was reserved above
        done += frames;
    }
    auto& audio = result.audio;
    audio.buffer = builder.take();
    audio.sampleRate = layout.sampleRate;
    audio.numChannels = layout.channels;
    // Float sources report 32 bits even when they are stored as 64-bit doubles, because that is
    // the width they are decoded to.
    audio.bitDepth = layout.coding == Coding::floating ? 32 : 8 * layout.containerBytes;
    audio.formatName = formatName;
    return result;
}

/** The container size for `bits`, checked against the frame size a header gives. */
int containerFor (int bits, std::int64_t frameBytes, int channels, Coding coding)
{
    // A result of 0 means refusal. Floats need exactly 4 or 8 bytes per sample. Integers take
    // their container from the frame size: 24 bits in 8-byte stereo frames gives 4, and 24 bits in
    // 4-byte stereo frames gives 2 < 3, which is refused.
    if (channels < 1)
        return 0;
    if (coding == Coding::floating)
        return (bits == 32 || bits == 64) && frameBytes == channels * (bits / 8) ? bits / 8 : 0;
    if (bits < 1 || bits > 32 || frameBytes % channels != 0)
        return 0;
    const auto container = frameBytes / channels;
    return container >= (bits + 7) / 8 && container <= 4 ? static_cast<int> (container) : 0;
}

/** A chunk or compression name for a message: quoted when printable, in hex
    otherwise (a damaged name may hold line breaks or control bytes). */
juce::String fourCharacterCode (const std::uint8_t* p)
{
    bool printable = true;
    for (int i = 0; i < 4; ++i)
        printable = printable && p[i] >= 0x20 && p[i] < 0x7f;
    // A name is quoted only when all four bytes are printable ASCII; a single control byte makes
    // the whole name print in hex.
    if (printable)
        return "'" + juce::String (reinterpret_cast<const char*> (p), 4) + "'";
    return "0x" + juce::String::toHexString (p, 4, 0);
}

/** An 80-bit IEEE extended number, as AIFF stores its sample rate. */
double extendedToDouble (const std::uint8_t* p)
{
    // The first byte's low 7 bits and the second byte form the exponent (bias 16383). The mantissa
    // is a 64-bit integer whose point sits after its top bit, hence the extra -63. For example,
    // 44100 is stored with exponent 16398 and mantissa 44100 * 2^48, which gives 44100 * 2^48 *
    // 2^-48.
    const int exponent = ((p[0] & 0x7f) << 8) | p[1];
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    // An all-ones exponent means infinity or NaN; both become NaN so that checkStreamShape refuses
    // the rate.
    if (exponent == 0x7fff)
        return std::numeric_limits<double>::quiet_NaN();
    const double value = std::ldexp (static_cast<double> (mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -value : value;
}

// These are compared with bytes 26 to 39 of an extensible fmt chunk; when they match, the format
// code at byte 24 is used as the coding.
constexpr std::array<std::uint8_t, 14> wavGuidTail { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
} // namespace

juce::String checkStreamShape (std::int64_t channels, double sampleRate)
{
    if (channels < 1)
        return "not a readable audio file (damaged header: no channels)";
    if (channels > AudioLoadLimits::maxChannels)
        return "the file has " + juce::String (channels) + " channels; at most "
               + juce::String (AudioLoadLimits::maxChannels) + " are supported";
    // The negated range test also refuses a NaN rate, because every comparison with NaN is false.
    if (! (sampleRate >= AudioLoadLimits::minSampleRate && sampleRate <= AudioLoadLimits::maxSampleRate))
        return "unsupported sample rate " + juce::String (sampleRate) + " Hz (1000 Hz to 1000000 Hz are supported)";
    return {};
}

AudioLoadResult decodeWav (const InputFile& file, const AudioLoadLimits& limits)
{
    AudioLoadResult refused;
    std::uint8_t head[12];
    // Only the form type at byte 8 is checked; the first four bytes only decide whether a ds64
    // chunk is honoured.
    if (! file.readExactly (0, head, 12) || ! named (head + 8, "WAVE"))
    {
        refused.error = damagedHeaderReason();
        return refused;
    }
    const bool rf64 = named (head, "RF64");
    std::int64_t rf64DataSize = -1;

    PcmLayout layout;
    bool haveFormat = false, haveData = false;
    std::int64_t dataSize = 0;
    std::int64_t frameBytes = 0;
    // Every chunk moves the position on by at least 8 bytes, so the walk ends.
    for (std::int64_t pos = 12; pos + 8 <= file.size() && ! (haveFormat && haveData);)
    {
        std::uint8_t chunk[8];
        if (! file.readExactly (pos, chunk, 8))
            break;
        const std::int64_t size = le32 (chunk + 4);
        const auto body = pos + 8;
        if (named (chunk, "fmt "))
        {
            // The buffer is zeroed and the read is capped at 40 bytes, so a 16-byte chunk leaves
            // the extensible fields at zero, and a longer chunk's extra bytes are never read.
            std::uint8_t f[40] {};
            // A short or overlong fmt chunk ends the walk, and the missing format then refuses the
            // file as damaged.
            if (size < 16 || body + size > file.size()
                || ! file.readExactly (body, f, std::min<std::int64_t> (size, 40)))
                break;
            auto tag = le16 (f);
            layout.channels = le16 (f + 2);
            layout.sampleRate = le32 (f + 4);
            frameBytes = le16 (f + 12);
            layout.bits = le16 (f + 14);
            if (tag == 0xfffe) // the extensible form names its coding in a GUID
            {
                if (size < 40 || std::memcmp (f + 26, wavGuidTail.data(), wavGuidTail.size()) != 0)
                {
                    refused.error = "unsupported WAV encoding (unknown extensible sub-format)";
                    return refused;
                }
                tag = le16 (f + 24);
            }
            if (tag != 1 && tag != 3)
            {
                refused.error = "unsupported WAV encoding (format code " + juce::String (tag)
                                + "); only PCM and floating-point WAV files are read";
                return refused;
            }
            layout.coding = tag == 3 ? Coding::floating : layout.bits <= 8 ? Coding::unsignedInt : Coding::signedInt;
            haveFormat = true;
        }
        else if (named (chunk, "ds64") && rf64)
        {
            std::uint8_t d[28];
            if (size < 28 || ! file.readExactly (body, d, 28))
                break;
            // The top bit is masked off so that the 64-bit size stays non-negative in an int64.
            rf64DataSize = static_cast<std::int64_t> (le64 (d + 8) & 0x7fffffffffffffffull);
        }
        else if (named (chunk, "data"))
        {
            // The ds64 size replaces the 32-bit field only when that field holds the all-ones
            // marker, and only after a ds64 chunk has been seen.
            dataSize = (rf64 && rf64DataSize >= 0 && size == 0xffffffff) ? rf64DataSize : size;
            layout.dataOffset = body;
            haveData = true;
            pos = body + dataSize + (dataSize & 1); // a format chunk may follow the audio
            continue;
        }
        else if (body + size > file.size())
        {
            // A chunk that claims more than the file holds cannot be stepped
            // over; nothing after it can be trusted either.
            refused.error = "the file is damaged: a chunk claims more bytes than the file holds";
            return refused;
        }
        pos = body + size + (size & 1);
    }
    if (! haveFormat || ! haveData)
    {
        refused.error = damagedHeaderReason();
        return refused;
    }
    // A zero channel count goes through checkStreamShape so that the message matches every other
    // decoder's.
    if (layout.channels < 1)
    {
        refused.error = checkStreamShape (0, layout.sampleRate);
        return refused;
    }
    layout.containerBytes = containerFor (layout.bits, frameBytes, layout.channels, layout.coding);
    if (layout.containerBytes == 0)
    {
        refused.error = "not a readable audio file (damaged header: " + juce::String (layout.bits)
                        + " bits per sample in frames of " + juce::String (frameBytes) + " bytes)";
        return refused;
    }
    if (layout.coding == Coding::unsignedInt && layout.containerBytes != 1)
        layout.coding = Coding::signedInt;
    // A trailing partial frame is dropped: 1001 bytes in 4-byte frames give 250 frames.
    layout.frames = dataSize / frameBytes;
    // An empty data chunk skips this check and reaches decodePcm, which refuses it as holding no
    // audio.
    if (layout.frames > 0 && layout.dataOffset + dataSize > file.size())
    {
        refused.error = truncatedReason();
        return refused;
    }
    return decodePcm (file, layout, limits, "WAV file");
}

AudioLoadResult decodeAiff (const InputFile& file, const AudioLoadLimits& limits)
{
    AudioLoadResult refused;
    std::uint8_t head[12];
    if (! file.readExactly (0, head, 12) || ! (named (head + 8, "AIFF") || named (head + 8, "AIFC")))
    {
        refused.error = damagedHeaderReason();
        return refused;
    }
    const bool aifc = named (head + 8, "AIFC");

    PcmLayout layout;
    // Plain AIFF and most AIFF-C codings are big-endian; only 'sowt' changes this below.
    layout.bigEndian = true;
    bool haveFormat = false, haveData = false;
    std::int64_t dataBytes = 0;
    for (std::int64_t pos = 12; pos + 8 <= file.size() && ! (haveFormat && haveData);)
    {
        std::uint8_t chunk[8];
        if (! file.readExactly (pos, chunk, 8))
            break;
        const std::int64_t size = be32 (chunk + 4);
        const auto body = pos + 8;
        if (named (chunk, "COMM"))
        {
            std::uint8_t c[22] {};
            if (size < 18 || ! file.readExactly (body, c, std::min<std::int64_t> (size, 22)))
                break;
            layout.channels = be16 (c);
            layout.frames = be32 (c + 2);
            // The value is read as signed, so a header with its top bit set gives negative bits,
            // which containerFor refuses.
            layout.bits = static_cast<std::int16_t> (be16 (c + 6));
            layout.sampleRate = extendedToDouble (c + 8);
            if (aifc)
            {
                // An AIFF-C COMM chunk must carry its compression type at bytes 18 to 21; a
                // shorter chunk ends the walk, and the file is then refused.
                if (size < 22)
                    break;
                if (named (c + 18, "fl32") || named (c + 18, "FL32"))
                    layout.coding = Coding::floating, layout.bits = 32;
                else if (named (c + 18, "fl64") || named (c + 18, "FL64"))
                    layout.coding = Coding::floating, layout.bits = 64;
                else if (named (c + 18, "sowt"))
                    layout.bigEndian = false;
                else if (! named (c + 18, "NONE") && ! named (c + 18, "twos"))
                {
                    refused.error = "unsupported AIFF-C compression " + fourCharacterCode (c + 18);
                    return refused;
                }
            }
            haveFormat = true;
        }
        else if (named (chunk, "SSND"))
        {
            std::uint8_t s[8];
            if (size < 8 || ! file.readExactly (body, s, 8))
                break;
            layout.dataOffset = body + 8 + be32 (s);
            dataBytes = size - 8 - be32 (s);
            haveData = true;
        }
        else if (body + size > file.size())
        {
            refused.error = "the file is damaged: a chunk claims more bytes than the file holds";
            return refused;
        }
        pos = body + size + (size & 1);
    }
    // A COMM chunk that declares zero frames needs no SSND chunk; decodePcm then refuses it as
    // holding no audio.
    if (! haveFormat || (! haveData && layout.frames > 0))
    {
        refused.error = damagedHeaderReason();
        return refused;
    }
    if (layout.channels < 1)
    {
        refused.error = checkStreamShape (0, layout.sampleRate);
        return refused;
    }
    // AIFF keeps each sample in the fewest whole bytes that hold it.
    const int container = layout.coding == Coding::floating ? layout.bits / 8 : (layout.bits + 7) / 8;
    layout.containerBytes = containerFor (layout.bits, static_cast<std::int64_t> (container) * layout.channels,
                                          layout.channels, layout.coding);
    if (layout.containerBytes == 0)
    {
        refused.error =
            "not a readable audio file (damaged header: " + juce::String (layout.bits) + " bits per sample)";
        return refused;
    }
    // The declared frame count must fit in the sound data the SSND chunk holds.
    if (layout.frames > 0 && (dataBytes < 0 || layout.frames * layout.channels * container > dataBytes))
    {
        refused.error = truncatedReason();
        return refused;
    }
    return decodePcm (file, layout, limits, "AIFF file");
}

} // namespace qarn::offline::decoding
