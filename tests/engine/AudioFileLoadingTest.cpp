/*
 * Tests loadAudioFile in four ways: round trips of files written by the test helpers, refusal of
 * damaged, unreadable or oversized files with one-line reasons, reading by content rather than by
 * file name, and sample-exact alignment of a gapless MP3. The helpers in the anonymous namespace
 * build or patch raw bytes. aiffFile writes AIFF and AIFF-C by hand. withChunk inserts a WAV chunk
 * and keeps the RIFF size right. setFlacTotalSamples and setLastOggGranule rewrite the length a
 * compressed file claims. The failure test collects its cases first and checks them all in one
 * loop against the same four expectations.
 */
#include "TestAudioFiles.h"

#include "engine/AudioFileLoading.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <optional>

using namespace qarn::offline;
using test::FileKind;

namespace
{
// Channel c holds a 300 * (c + 1) Hz sine at 0.4, so stereo is 300 and 600 Hz; distinct channels
// reveal a swap or a duplicated channel.
juce::AudioBuffer<float> tones (int channels, int samples, double rate)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        const auto x = test::sine (samples, 300.0 * (c + 1), rate, 0.4f);
        b.copyFrom (c, 0, x.data(), samples);
    }
    return b;
}

// Reads b at every index of a, so b must have at least a's channels and samples.
double largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double worst = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

/** An AIFF file of `audio` with `bits` significant bits per sample, each in
    the fewest whole bytes, left-justified as the format lays them out. With a
    compression type it is an AIFF-C file ("NONE", "twos" big-endian, "sowt"
    little-endian). `declaredBits` writes another sample size into the header. */
juce::MemoryBlock aiffFile (const juce::AudioBuffer<float>& audio, double rate, int bits,
                            const char* compression = nullptr, std::optional<int> declaredBits = {})
{
    const bool aifc = compression != nullptr;
    const bool littleEndian = aifc && std::string (compression) == "sowt";
    // Each sample takes the fewest whole bytes: 8 bits give 1 byte, 12 and 16 give 2, 20 give 3.
    const int bytes = (bits + 7) / 8;
    juce::MemoryOutputStream comm;
    comm.writeShortBigEndian ((short) audio.getNumChannels());
    comm.writeIntBigEndian (audio.getNumSamples());
    comm.writeShortBigEndian ((short) declaredBits.value_or (bits));
    // Only whole rates survive the integer cast. For 48000, log2 is about 15.55, so octave is 15
    // and the exponent is 16398. The mantissa is 48000 << 48, which puts the top set bit at bit
    // 63.
    const int octave = (int) std::floor (std::log2 (rate)); // the rate as an 80-bit extended number
    comm.writeShortBigEndian ((short) (16383 + octave));
    comm.writeInt64BigEndian ((juce::int64) ((juce::uint64) rate << (63 - octave)));
    if (aifc)
    {
        comm.write (compression, 4);
        // The compression name is a counted string of even size: a zero count byte plus one pad
        // byte.
        comm.writeShort (0); // an empty name, padded to an even size
    }
    juce::MemoryOutputStream ssnd;
    ssnd.writeInt64 (0); // offset and block size
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            // Scaled by 2^(bits-1) and clipped to [-full, full - 1], then shifted so the
            // significant bits sit at the top of the byte group. For 12 bits, full is 2048 and the
            // shift is 4: a sample of 0.4 becomes 819, stored as 819 << 4 = 13104.
            const auto full = (double) (1 << (bits - 1));
            const auto v = (std::int32_t) juce::jlimit (-full, full - 1, std::round (audio.getSample (c, i) * full));
            const auto u = (std::uint32_t) v << (8 * bytes - bits);
            for (int b = 0; b < bytes; ++b)
                ssnd.writeByte ((char) (u >> (8 * (littleEndian ? b : bytes - 1 - b))));
        }
    // Chunks are padded to an even length. The pad byte counts in the FORM size but not in the
    // SSND size, which is why the count of sample bytes modulo 2 is subtracted below.
    if (ssnd.getDataSize() % 2 != 0)
        ssnd.writeByte (0);

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    // Form type (4), FVER chunk (12, AIFF-C only), then an 8-byte header plus the body for each of
    // COMM and SSND, the SSND body including any pad byte.
    file.writeIntBigEndian ((int) (4 + (aifc ? 12 : 0) + 8 + comm.getDataSize() + 8 + ssnd.getDataSize()));
    file.write (aifc ? "AIFC" : "AIFF", 4);
    if (aifc)
    {
        file.write ("FVER", 4);
        file.writeIntBigEndian (4);
        file.writeIntBigEndian ((int) 0xA2805140);
    }
    file.write ("COMM", 4);
    file.writeIntBigEndian ((int) comm.getDataSize());
    file << comm.getMemoryBlock();
    file.write ("SSND", 4);
    file.writeIntBigEndian ((int) ssnd.getDataSize() - (audio.getNumSamples() * audio.getNumChannels() * bytes) % 2);
    file << ssnd.getMemoryBlock();
    return file.getMemoryBlock();
}

/** `wav` with a chunk inserted at `offset` that claims `declaredSize` bytes and holds `bodyBytes`. */
juce::MemoryBlock withChunk (const juce::MemoryBlock& wav, int offset, const char* id, std::uint32_t declaredSize,
                             int bodyBytes)
{
    juce::MemoryOutputStream chunk;
    chunk.write (id, 4);
    // Little-endian, as RIFF needs. The claimed size may differ from bodyBytes, which is how lying
    // chunks are made.
    chunk.writeInt ((int) declaredSize);
    for (int i = 0; i < bodyBytes; ++i)
        chunk.writeByte ((char) i);
    juce::MemoryBlock out (wav);
    out.insert (chunk.getData(), chunk.getDataSize(), (size_t) offset);
    // The outer size is the whole file minus the 8-byte RIFF header. It is rewritten
    // little-endian, so that only the inserted chunk's own claim can be wrong.
    const auto riffSize = (std::uint32_t) out.getSize() - 8;
    for (int i = 0; i < 4; ++i)
        static_cast<std::uint8_t*> (out.getData())[4 + i] = (std::uint8_t) (riffSize >> (8 * i));
    return out;
}

/** Sets the total length a FLAC file's stream information declares. */
void setFlacTotalSamples (const juce::File& flac, std::uint64_t total)
{
    auto data = test::bytesOf (flac);
    auto* b = static_cast<std::uint8_t*> (data.getData());
    ASSERT_EQ (std::string ((const char*) b, 4), "fLaC");
    // The upper nibble of byte 21 is kept, because it still belongs to the preceding fields; bytes
    // 22 to 25 take the low 32 bits, highest byte first.
    b[21] = (std::uint8_t) ((b[21] & 0xf0) | ((total >> 32) & 0x0f)); // 36 bits, after rate, channels and depth
    for (int i = 0; i < 4; ++i)
        b[22 + i] = (std::uint8_t) (total >> (8 * (3 - i)));
    flac.replaceWithData (data.getData(), data.getSize());
}

/** Sets the position (the length so far) of an Ogg file's last page, with a correct checksum. */
void setLastOggGranule (const juce::File& ogg, std::uint64_t granule)
{
    auto data = test::bytesOf (ogg);
    auto* b = static_cast<std::uint8_t*> (data.getData());
    const auto size = (int) data.getSize();
    // A page header is at least 27 bytes, so the search for the last "OggS" capture pattern starts
    // that far from the end and walks back.
    int page = size - 27;
    while (page >= 0 && std::string ((const char*) b + page, 4) != "OggS")
        --page;
    ASSERT_GE (page, 0);
    for (int i = 0; i < 8; ++i)
        b[page + 6 + i] = (std::uint8_t) (granule >> (8 * i));
    // Page length is the 27-byte header, plus one lacing byte per segment (the count is at byte
    // 26), plus the sum of those lacing values.
    int length = 27 + b[page + 26];
    for (int i = 0; i < b[page + 26]; ++i)
        length += b[page + 27 + i];
    // The checksum is computed with its own field zeroed: MSB-first CRC-32, polynomial 0x04c11db7,
    // zero start value and no final inversion, then stored little-endian.
    std::memset (b + page + 22, 0, 4);
    std::uint32_t crc = 0;
    for (int i = 0; i < length; ++i)
    {
        crc ^= (std::uint32_t) b[page + i] << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        b[page + 22 + i] = (std::uint8_t) (crc >> (8 * i));
    ogg.replaceWithData (data.getData(), data.getSize());
}

juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

juce::File cutToHalf (const juce::File& source, const juce::File& cut)
{
    const auto bytes = test::bytesOf (source);
    // Keeps the first half of the bytes, so the header still describes the full length.
    cut.replaceWithData (bytes.getData(), bytes.getSize() / 2);
    return cut;
}

struct FormatCase
{
    FileKind kind;
    const char* extension;
    int bits;
    int expectedBits;
    // For integer depths this is one quantisation step. 32-bit files must come back exact, and
    // 0.05 allows for Ogg's lossy coding.
    double tolerance; // largest sample difference after the round trip
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.extension << " " << c.bits << " bit"; }

class LoadFormat : public ::testing::TestWithParam<FormatCase>
{
};
} // namespace

TEST_P (LoadFormat, ReadsTheWholeFileWithItsRateChannelsAndDepth)
{
    const auto c = GetParam();
    test::ScratchFolder folder;
    const auto file = folder.file (juce::String ("in.") + c.extension);
    // Half a second of stereo at 44.1 kHz: 22050 frames that must all come back.
    const auto written = tones (2, 22050, 44100.0);
    ASSERT_TRUE (test::writeAudioFile (file, c.kind, written, 44100.0, c.bits));

    const auto loaded = loadAudioFile (file);
    ASSERT_TRUE (loaded.succeeded()) << loaded.error;
    EXPECT_EQ (loaded.audio.sampleRate, 44100.0);
    EXPECT_EQ (loaded.audio.numChannels, 2);
    EXPECT_EQ (loaded.audio.bitDepth, c.expectedBits);
    ASSERT_EQ (loaded.audio.buffer.getNumChannels(), 2);
    ASSERT_EQ (loaded.audio.buffer.getNumSamples(), 22050);
    EXPECT_LE (largestDifference (loaded.audio.buffer, written), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P (WritableFormats, LoadFormat,
                          ::testing::Values (FormatCase { FileKind::wav, "wav", 16, 16, 1.0 / 32768 },
                                             FormatCase { FileKind::wav, "wav", 24, 24, 1.0 / 8388608 },
                                             FormatCase { FileKind::wav, "wav", 32, 32, 0.0 },
                                             FormatCase { FileKind::aiff, "aiff", 24, 24, 1.0 / 8388608 },
                                             FormatCase { FileKind::flac, "flac", 16, 16, 1.0 / 32768 },
                                             FormatCase { FileKind::ogg, "ogg", 16, 16, 0.05 })); // lossy

TEST (LoadAudioFile, ReadsTheMp3Fixture)
{
    const auto loaded = loadAudioFile (juce::File (ORVALIN_MP3_FIXTURE));
    ASSERT_TRUE (loaded.succeeded()) << loaded.error;
    EXPECT_EQ (loaded.audio.sampleRate, 44100.0);
    EXPECT_EQ (loaded.audio.numChannels, 1);
    // More than a quarter second of decoded mono audio at a real level, so a decoder that returns
    // silence fails.
    EXPECT_GT (loaded.audio.buffer.getNumSamples(), 44100 / 4);
    EXPECT_GT (loaded.audio.buffer.getRMSLevel (0, 0, loaded.audio.buffer.getNumSamples()), 0.05f);
}

TEST (LoadAudioFile, DamagedOrAbsurdFilesGiveOneLineReasons)
{
    test::ScratchFolder folder;
    const auto good = folder.file ("good.wav");
    ASSERT_TRUE (test::writeAudioFile (good, FileKind::wav, tones (2, 4800, 48000.0), 48000.0, 16));
    const auto bytes = test::bytesOf (good);
    // Offsets of the format and data chunks, used to patch fields inside them; both must be found
    // for the patches to mean anything.
    const int fmt = test::chunkOffset (bytes, "fmt ");
    const int data = test::chunkOffset (bytes, "data");
    ASSERT_GT (fmt, 0);
    ASSERT_GT (data, 0);

    auto copyOfGood = [&] (const char* name)
    {
        const auto f = folder.file (name);
        good.copyFileTo (f);
        return f;
    };

    struct Case
    {
        juce::File file;
        const char* reasonPart;
        AudioLoadLimits limits = {};
    };
    std::vector<Case> cases;
    cases.push_back ({ folder.file ("missing.wav"), "no such file" });
    cases.push_back ({ folder.path(), "folder" });

    const auto text = folder.file ("notes.wav");
    text.replaceWithText ("These are my notes, not audio.\n");
    cases.push_back ({ text, "not a readable audio file" });

    const auto empty = folder.file ("empty.flac");
    empty.create();
    cases.push_back ({ empty, "not a readable audio file" });

    const auto cut = folder.file ("cut-header.wav");
    // The 8-byte chunk header plus 4 bytes of the format body, so the format chunk is incomplete.
    cut.replaceWithData (bytes.getData(), (size_t) fmt + 12);
    cases.push_back ({ cut, "not a readable audio file" });

    const auto truncated = folder.file ("truncated.wav");
    // The header is intact but half the samples are gone, which must be reported as truncation
    // rather than filled with silence.
    truncated.replaceWithData (bytes.getData(), bytes.getSize() / 2);
    cases.push_back ({ truncated, "truncated" });

    const auto lying = copyOfGood ("lying.wav"); // a data size far beyond the file
    test::patchField (lying, data + test::WavFields::dataSize, 0x7ffffff0u, 4);
    cases.push_back ({ lying, "truncated" });

    const auto noChannels = copyOfGood ("no-channels.wav");
    // A channel count of zero in an otherwise valid header.
    test::patchField (noChannels, fmt + test::WavFields::channels, 0, 2);
    cases.push_back ({ noChannels, "not a readable audio file" });

    const auto silentHeader = folder.file ("no-samples.wav");
    // A valid header with zero frames, which is refused rather than returned as an empty success.
    ASSERT_TRUE (test::writeAudioFile (silentHeader, FileKind::wav, juce::AudioBuffer<float> (1, 0), 48000.0, 16));
    cases.push_back ({ silentHeader, "no audio" });

    // A rate of 1, a rate of 999 and a rate of 2000000000 must each be refused with a reason
    // naming the sample rate.
    for (std::uint32_t rate : { 1u, 999u, 2000000000u })
    {
        const auto odd = copyOfGood (("rate-" + std::to_string (rate) + ".wav").c_str());
        test::patchField (odd, fmt + test::WavFields::sampleRate, rate, 4);
        cases.push_back ({ odd, "sample rate" });
    }

    AudioLoadLimits tiny;
    tiny.memoryBytes = 1000; // the file decodes to 38400 bytes
    cases.push_back ({ good, "memory", tiny });

    // Sample and frame sizes that cannot be read must be refused before any
    // read loop starts (they used to return no frames, for ever).
    const auto stereo = tones (2, 4800, 48000.0);
    // The header claims 0, 33, 32767 or -8 bits while the body holds 16-bit samples.
    for (int bits : { 0, 33, 32767, -8 })
        cases.push_back ({ writeBytes (folder.file ("aiff-" + std::to_string (bits) + "-bit.aiff"),
                                       aiffFile (stereo, 48000.0, 16, nullptr, bits)),
                           "bits per sample" });
    // A frame size of 3 does not match the 4 bytes that 16-bit stereo needs; sizes of 0 and 65535
    // cannot be read at all. patchField writes these 2-byte fields.
    for (auto [field, value] : { std::pair { test::WavFields::frameBytes, 65535u },
                                 { test::WavFields::frameBytes, 0u },
                                 { test::WavFields::frameBytes, 3u },
                                 { test::WavFields::bitsPerSample, 0u },
                                 { test::WavFields::bitsPerSample, 65535u } })
    {
        const auto odd =
            copyOfGood (("wav-field-" + std::to_string (field) + "-" + std::to_string (value) + ".wav").c_str());
        test::patchField (odd, fmt + field, value, 2);
        cases.push_back ({ odd, "bits per sample" });
    }

    // Only regular files are read: a FIFO would block for ever, a device never ends.
    const auto fifo = folder.file ("pipe.wav");
    // A named pipe made with the system call. The symbolic link to it must be refused too, so the
    // check looks at what the link points to.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    cases.push_back ({ fifo, "pipe" });
    const auto linkToFifo = folder.file ("link-to-pipe.wav");
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));
    cases.push_back ({ linkToFifo, "pipe" });
    cases.push_back ({ juce::File ("/dev/zero"), "device" });

    // Metadata chunks claiming gigabytes are never allocated or read.
    for (const char* id : { "bext", "smpl", "LIST", "cue ", "iXML", "inst" })
        cases.push_back ({ writeBytes (folder.file (juce::String ("huge-") + juce::String (id).trim() + ".wav"),
                                       withChunk (bytes, data, id, 0xfffffff0u, 64)),
                           "claims more bytes than the file holds" });

    // Compressed files whose headers lie about their length, or that were cut
    // short: one rule with uncompressed ones, refused, never padded with
    // silence. Under a 4 MB cap, a claim of 2^31 samples gives "truncated",
    // not "memory": the claim is not allocated up front.
    AudioLoadLimits fourMegabytes;
    // 4 << 20 is 4194304 bytes. A claim of 480000 frames at 2 channels of 4-byte floats needs
    // 3840000 bytes, which is within the cap, so only truncation can explain its refusal.
    fourMegabytes.memoryBytes = 4 << 20;
    // One second of stereo at 48 kHz. The claims below are 2^31 frames and ten times the real
    // 48000 frames.
    const auto second = tones (2, 48000, 48000.0); // long enough for an Ogg file of several pages
    const auto flac = folder.file ("good.flac");
    ASSERT_TRUE (test::writeAudioFile (flac, FileKind::flac, second, 48000.0, 16));
    const auto ogg = folder.file ("good.ogg");
    ASSERT_TRUE (test::writeAudioFile (ogg, FileKind::ogg, second, 48000.0, 16));
    for (std::uint64_t claim : { std::uint64_t (1) << 31, std::uint64_t (480000) })
    {
        const auto lyingFlac = folder.file ("claims-" + std::to_string (claim) + ".flac");
        flac.copyFileTo (lyingFlac);
        setFlacTotalSamples (lyingFlac, claim);
        cases.push_back ({ lyingFlac, "truncated", fourMegabytes });
        const auto lyingOgg = folder.file ("claims-" + std::to_string (claim) + ".ogg");
        ogg.copyFileTo (lyingOgg);
        setLastOggGranule (lyingOgg, claim);
        cases.push_back ({ lyingOgg, "truncated", fourMegabytes });
    }
    cases.push_back ({ cutToHalf (flac, folder.file ("cut.flac")), "truncated" });
    cases.push_back ({ cutToHalf (ogg, folder.file ("cut.ogg")), "truncated" });
    const auto mp3 = juce::File (ORVALIN_GAPLESS_MP3_FIXTURE); // its info header gives its length
    cases.push_back ({ cutToHalf (mp3, folder.file ("cut.mp3")), "truncated" });
    // The same half-cut rule for every format, compressed or not, including an MP3 whose header
    // states its length.
    cases.push_back ({ cutToHalf (good, folder.file ("cut.wav")), "truncated" });

    // AIFF-C with an unsupported compression type must be refused and the reason must name
    // compression.
    cases.push_back ({ writeBytes (folder.file ("ima4.aifc"), aiffFile (stereo, 48000.0, 16, "ima4")), "compression" });
    // Found by fuzzing: a compression name holding a line break went into the reason.
    cases.push_back (
        { writeBytes (folder.file ("line-break.aifc"), aiffFile (stereo, 48000.0, 16, "a\nb\x01")), "compression" });

    // Each case must fail, name its reason, keep the reason on one line and return no channels.
    for (const auto& c : cases)
    {
        const auto result = loadAudioFile (c.file, c.limits);
        EXPECT_FALSE (result.succeeded()) << c.file.getFileName();
        EXPECT_TRUE (result.error.contains (c.reasonPart)) << c.file.getFileName() << ": " << result.error;
        EXPECT_FALSE (result.error.containsChar ('\n')) << c.file.getFileName();
        EXPECT_EQ (result.audio.buffer.getNumChannels(), 0) << c.file.getFileName();
    }
    // The tiny-limit case used this very file, so its success here shows that the limit alone
    // caused that refusal.
    EXPECT_TRUE (loadAudioFile (good).succeeded()); // and the original was fine
}

// Legal files that JUCE's readers refused, read wrongly (as silence) or chose
// by their names: each is read by its content, sample for sample.
TEST (LoadAudioFile, ReadsFilesByTheirContentWhateverTheirNames)
{
    test::ScratchFolder folder;
    // Stereo, 4800 frames at 48 kHz, written at 16 bits; every case below must decode back to it
    // within its tolerance.
    const auto audio = tones (2, 4800, 48000.0);
    const auto wav = folder.file ("source.wav");
    ASSERT_TRUE (test::writeAudioFile (wav, FileKind::wav, audio, 48000.0, 16));
    const auto wavBytes = test::bytesOf (wav);

    struct Case
    {
        juce::File file;
        double tolerance;
    };
    std::vector<Case> cases;
    // Writes the given format under a name whose extension may belong to another format, or to
    // none.
    auto copied = [&] (const char* name, FileKind kind)
    {
        const auto f = folder.file (name);
        EXPECT_TRUE (test::writeAudioFile (f, kind, audio, 48000.0, 16)) << name;
        return f;
    };
    cases.push_back ({ copied ("take.wave", FileKind::wav), 1.0 / 32768 });
    cases.push_back ({ copied ("take", FileKind::wav), 1.0 / 32768 });
    cases.push_back ({ copied ("flac-inside.wav", FileKind::flac), 1.0 / 32768 });
    cases.push_back ({ copied ("take.oga", FileKind::ogg), 0.05 });
    cases.push_back ({ copied ("aiff-inside.flac", FileKind::aiff), 1.0 / 32768 });
    cases.push_back ({ writeBytes (folder.file ("take.aifc"), aiffFile (audio, 48000.0, 16, "NONE")), 1.0 / 32768 });
    cases.push_back ({ writeBytes (folder.file ("twos.aifc"), aiffFile (audio, 48000.0, 16, "twos")), 1.0 / 32768 });
    cases.push_back ({ writeBytes (folder.file ("sowt.aifc"), aiffFile (audio, 48000.0, 16, "sowt")), 1.0 / 32768 });
    // Tolerances match the depth written: 12 bits give 1/2048, 20 bits 1/524288 and 8 bits 1/128.
    cases.push_back ({ writeBytes (folder.file ("12-bit.aiff"), aiffFile (audio, 48000.0, 12)), 1.0 / 2048 });
    cases.push_back ({ writeBytes (folder.file ("20-bit.aiff"), aiffFile (audio, 48000.0, 20)), 1.0 / 524288 });
    cases.push_back ({ writeBytes (folder.file ("8-bit.aif"), aiffFile (audio, 48000.0, 8)), 1.0 / 128 });
    const int data = test::chunkOffset (wavBytes, "data");
    // Both chunks go before the data chunk. The LIST chunk claims 5 bytes and holds 6, matching
    // the RIFF pad byte after an odd-sized body.
    cases.push_back ({ writeBytes (folder.file ("with-metadata.wav"),
                                   withChunk (withChunk (wavBytes, data, "smpl", 36, 36), data, "LIST", 5, 6)),
                       1.0 / 32768 });
    {
        // The format chunk after the audio: legal, if rare.
        const int fmt = test::chunkOffset (wavBytes, "fmt ");
        // The first 12 bytes are the RIFF header and form type. Then come the data chunk to the
        // end, then everything from the format chunk up to the data chunk. The total size does not
        // change, so the RIFF size stays right.
        juce::MemoryBlock reordered (wavBytes.getData(), 12);
        reordered.append (static_cast<const char*> (wavBytes.getData()) + data, wavBytes.getSize() - (size_t) data);
        reordered.append (static_cast<const char*> (wavBytes.getData()) + fmt, (size_t) (data - fmt));
        cases.push_back ({ writeBytes (folder.file ("format-last.wav"), reordered), 1.0 / 32768 });
    }
    // A symbolic link to a regular file is read like the file itself.
    const auto link = folder.file ("link.wav");
    ASSERT_TRUE (wav.createSymbolicLink (link, true));
    cases.push_back ({ link, 1.0 / 32768 });

    for (const auto& c : cases)
    {
        const auto loaded = loadAudioFile (c.file);
        ASSERT_TRUE (loaded.succeeded()) << c.file.getFileName() << ": " << loaded.error;
        EXPECT_EQ (loaded.audio.sampleRate, 48000.0) << c.file.getFileName();
        ASSERT_EQ (loaded.audio.buffer.getNumChannels(), 2) << c.file.getFileName();
        ASSERT_EQ (loaded.audio.buffer.getNumSamples(), 4800) << c.file.getFileName();
        EXPECT_LE (largestDifference (loaded.audio.buffer, audio), c.tolerance) << c.file.getFileName();
    }
}

// The encoder's delay and padding are removed: the decoded chirp has the
// recording's length and lines up with it at no shift.
TEST (LoadAudioFile, Mp3LinesUpWithTheRecordingSampleForSample)
{
    const auto loaded = loadAudioFile (juce::File (ORVALIN_GAPLESS_MP3_FIXTURE));
    ASSERT_TRUE (loaded.succeeded()) << loaded.error;
    // 22050 frames, the recording's own length, with nothing added for the encoder's delay or
    // padding.
    ASSERT_EQ (loaded.audio.buffer.getNumSamples(), 22050);
    const auto* decoded = loaded.audio.buffer.getReadPointer (0);
    // Instantaneous frequency is 200 + 7600 t Hz, rising from 200 Hz to 4000 Hz over the half
    // second.
    std::vector<double> chirp (22050); // as make-gapless-mp3-fixture.c makes it
    for (size_t i = 0; i < chirp.size(); ++i)
    {
        const double t = (double) i / 44100.0;
        chirp[i] = 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (200.0 * t + 3800.0 * t * t));
    }
    int bestShift = 0;
    double best = -1.0;
    // Shifts of up to 1500 samples either way. Correlating only samples 2000 to 19999 keeps i +
    // shift between 500 and 21499, inside the decoded buffer.
    for (int shift = -1500; shift <= 1500; ++shift)
    {
        double sum = 0.0;
        for (int i = 2000; i < 20000; ++i)
            sum += decoded[i + shift] * chirp[(size_t) i];
        if (sum > best)
            best = sum, bestShift = shift;
    }
    EXPECT_EQ (bestShift, 0);
    double error = 0.0;
    for (int i = 0; i < 22050; ++i)
        error += (decoded[i] - chirp[(size_t) i]) * (decoded[i] - chirp[(size_t) i]);
    // The RMS of the difference over all 22050 samples.
    EXPECT_LT (std::sqrt (error / 22050), 0.05); // within the codec's loss once aligned
}
