// FLAC, Ogg Vorbis and MP3, decoded with the codec libraries directly. JUCE's
// readers size their buffers from the length a header claims and pad a short
// stream with silence; here the audio grows with each decoded block, and a
// stream that ends before its declared length is refused like a truncated WAV.

#include "AudioDecoders.h"
#include "DecodedAudioBuilder.h"

#include <FLAC/stream_decoder.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace qarn::offline::decoding
{
namespace
{
/** The outcome every decoder ends with: refuse a short or damaged stream, or hand over the audio. */
AudioLoadResult finish (std::optional<DecodedAudioBuilder>& builder, const juce::String& failure,
                        std::int64_t declaredFrames, double sampleRate, int bitDepth, const char* formatName)
{
    // The checks run in a fixed priority: the caller's failure wins, then a missing builder (no
    // usable stream format was seen), then the builder's own error, then a short stream, then an
    // empty one. For example, 990 frames decoded against 1000 declared gives the truncated reason.
    // A declaredFrames of 0 means no length was promised, so that check is skipped.
    AudioLoadResult result;
    if (failure.isNotEmpty())
        result.error = failure;
    else if (! builder.has_value())
        result.error = damagedHeaderReason();
    else if (builder->error().isNotEmpty())
        result.error = builder->error();
    else if (declaredFrames > 0 && builder->frames() < declaredFrames)
        result.error = truncatedReason();
    else if (builder->frames() < 1)
        result.error = "the file holds no audio";
    // When any error is set, the result carries no audio: the buffer stays empty and numChannels
    // stays 0.
    if (! result.succeeded())
        return result;

    auto& audio = result.audio;
    audio.numChannels = builder->channels();
    // The samples come out of the builder. The rate, bit depth and name are taken from the
    // caller's arguments, not from the stream.
    audio.buffer = builder->take();
    audio.sampleRate = sampleRate;
    audio.bitDepth = bitDepth;
    audio.formatName = formatName;
    return result;
}

//============================================================================== FLAC
struct FlacState
{
    // Every libFLAC callback reaches this state through its void* argument. `limits` is a
    // reference, so the state must not outlive the limits handed to decodeFlac.
    InputFileCursor cursor;
    const AudioLoadLimits& limits;
    // Stays empty until a STREAMINFO block arrives and passes checkStreamShape; while it is empty,
    // every frame write aborts.
    std::optional<DecodedAudioBuilder> builder;
    // Taken from STREAMINFO. flacWrite compares every frame header against these three values.
    unsigned channels = 0, bits = 0, rate = 0;
    // A value of 0, an unknown total in STREAMINFO, makes finish skip the truncation check.
    std::int64_t declaredFrames = 0;
    juce::String failure;
    // Once it is set, the next flacWrite aborts and decodeFlac reports the data as undecodable.
    bool undecodable = false; // libFLAC met data it could not decode
};

// A read that yields no bytes is reported as end of stream, so a failed read and the file's real
// end look the same to libFLAC. *bytes is overwritten with the count actually read.
FLAC__StreamDecoderReadStatus flacRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* state)
{
    auto& s = *static_cast<FlacState*> (state);
    *bytes = static_cast<size_t> (s.cursor.read (buffer, static_cast<std::int64_t> (*bytes)));
    return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC only seeks to absolute offsets, so SEEK_SET is passed as the origin.
FLAC__StreamDecoderSeekStatus flacSeek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* state)
{
    auto& s = *static_cast<FlacState*> (state);
    return s.cursor.seek (static_cast<std::int64_t> (offset), SEEK_SET) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                        : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus flacTell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* state)
{
    *offset = static_cast<FLAC__uint64> (static_cast<FlacState*> (state)->cursor.position);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// Reports the whole file's size, not the bytes left after the cursor.
FLAC__StreamDecoderLengthStatus flacLength (const FLAC__StreamDecoder*, FLAC__uint64* length, void* state)
{
    *length = static_cast<FLAC__uint64> (static_cast<FlacState*> (state)->cursor.file.size());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

// The stream counts as ended once the cursor reaches or passes the file's size.
FLAC__bool flacAtEnd (const FLAC__StreamDecoder*, void* state)
{
    const auto& c = static_cast<FlacState*> (state)->cursor;
    return c.position >= c.file.size();
}

void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* state)
{
    auto& s = *static_cast<FlacState*> (state);
    // Only the first STREAMINFO counts, and only while nothing has failed; any later one is
    // ignored, so the builder is created at most once.
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || s.builder.has_value() || s.failure.isNotEmpty())
        return;
    const auto& info = metadata->data.stream_info;
    s.channels = info.channels;
    s.bits = info.bits_per_sample;
    s.rate = info.sample_rate;
    s.declaredFrames = static_cast<std::int64_t> (info.total_samples);
    // The shape is checked before the builder is created, so a refused stream never allocates.
    s.failure = checkStreamShape (s.channels, s.rate);
    if (s.failure.isEmpty())
    {
        s.builder.emplace (static_cast<int> (s.channels), s.limits.memoryBytes);
        s.builder->expect (s.declaredFrames);
    }
}

FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* state)
{
    auto& s = *static_cast<FlacState*> (state);
    // After any failure no more audio is accepted. Returning ABORT makes
    // process_until_end_of_stream stop and return false.
    if (s.failure.isNotEmpty() || s.undecodable || ! s.builder.has_value())
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const auto& h = frame->header;
    // Every frame must repeat the STREAMINFO format. The 4 to 32 bit range also keeps the shift
    // below defined.
    if (h.channels != s.channels || h.bits_per_sample != s.bits || h.sample_rate != s.rate || h.bits_per_sample < 4
        || h.bits_per_sample > 32)
    {
        s.failure = "the file is damaged: a FLAC frame does not match the stream's format";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // A 16-bit frame gives 1/32768, so -32768 maps to -1.0. A 24-bit frame gives 1/8388608. At 32
    // bits, 1u << 31 still fits an unsigned.
    const float scale = 1.0f / static_cast<float> (1u << (h.bits_per_sample - 1));
    // A false result from the builder aborts decoding; finish then reports the builder's error.
    return s.builder->appendPlanar (buffer, static_cast<int> (h.blocksize), scale)
               ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
               : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

// Every error status libFLAC reports is treated the same way: the stream is marked undecodable.
void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* state)
{
    static_cast<FlacState*> (state)->undecodable = true;
}

//============================================================================== Ogg Vorbis
size_t vorbisRead (void* destination, size_t size, size_t count, void* cursor)
{
    // A size of 0 returns at once; otherwise the division below would divide by zero.
    if (size == 0)
        return 0;
    const auto got =
        static_cast<InputFileCursor*> (cursor)->read (destination, static_cast<std::int64_t> (size * count));
    // Only whole items are reported. With size 4 and 10 bytes read, the result is 2.
    return static_cast<size_t> (got) / size;
}

int vorbisSeek (void* cursor, ogg_int64_t offset, int whence)
{
    // vorbisfile expects 0 on success and -1 on failure.
    return static_cast<InputFileCursor*> (cursor)->seek (offset, whence) ? 0 : -1;
}

long vorbisTell (void* cursor) { return static_cast<long> (static_cast<InputFileCursor*> (cursor)->position); }

/** The position (granule) of the page that ends the file, when that page is
    whole and closes its stream; nothing otherwise. An Ogg file declares no
    length of its own: its length is the position of its last page, so a file
    cut short would otherwise pass for a shorter one. */
std::optional<std::int64_t> closingOggPagePosition (const InputFile& file)
{
    // The largest possible Ogg page: a 27-byte header, up to 255 segment entries, and up to 255
    // bytes per segment. A whole last page therefore starts inside the tail read here.
    constexpr std::int64_t largestPage = 27 + 255 + 255 * 255;
    const auto start = std::max<std::int64_t> (0, file.size() - largestPage);
    // A file smaller than one largest page is read whole.
    std::vector<std::uint8_t> tail (static_cast<size_t> (file.size() - start));
    if (! file.readExactly (start, tail.data(), static_cast<std::int64_t> (tail.size())))
        return std::nullopt;
    // Scans backwards from the last offset where a 27-byte header still fits. A match of "OggS"
    // inside page data is only accepted if its segment table and body end exactly at the file's
    // end.
    for (auto at = static_cast<std::int64_t> (tail.size()) - 27; at >= 0; --at)
    {
        const auto* page = tail.data() + at;
        if (std::memcmp (page, "OggS", 4) != 0)
            continue;
        const int segments = page[26];
        if (at + 27 + segments > static_cast<std::int64_t> (tail.size()))
            continue;
        std::int64_t bodyBytes = 0;
        for (int i = 0; i < segments; ++i)
            bodyBytes += page[27 + i];
        // A page cut short, or bytes trailing after it, fails this test, and the scan moves to
        // earlier offsets.
        if (at + 27 + segments + bodyBytes != static_cast<std::int64_t> (tail.size()))
            continue;
        // The last whole page must carry the end-of-stream flag. Returning nothing makes
        // decodeOggVorbis refuse the file as truncated.
        if ((page[5] & 0x04) == 0) // not the end-of-stream page
            return std::nullopt;
        // The granule position is read as 8 little-endian bytes starting at offset 6.
        std::uint64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = (granule << 8) | page[6 + i];
        return static_cast<std::int64_t> (granule);
    }
    return std::nullopt;
}

/** The position of the first page that ends audio (the pages before it hold
    the codec's headers), or nothing when none is found near the start. */
std::optional<std::int64_t> firstAudioPagePosition (const InputFile& file)
{
    std::int64_t at = 0;
    // Walks pages forward from the file's start, at most 64 of them. Each step reads the page
    // header and its segment table, which needs at most 255 bytes beyond the header.
    for (int pages = 0; pages < 64 && at + 27 <= file.size(); ++pages)
    {
        std::uint8_t header[27 + 255];
        // A short read or a missing capture pattern ends the walk with nothing.
        if (! file.readExactly (at, header, 27) || std::memcmp (header, "OggS", 4) != 0
            || ! file.readExactly (at + 27, header + 27, header[26]))
            return std::nullopt;
        std::uint64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = (granule << 8) | header[6 + i];
        // Zero (header pages) and all ones (no packet ends on the page) are skipped; the first
        // other granule is returned.
        if (granule != 0 && granule != ~std::uint64_t (0))
            return static_cast<std::int64_t> (granule);
        std::int64_t bodyBytes = 0;
        for (int i = 0; i < header[26]; ++i)
            bodyBytes += header[27 + i];
        // The next page begins after the header, the segment table and the body.
        at += 27 + header[26] + bodyBytes;
    }
    return std::nullopt;
}

//============================================================================== MP3
ssize_t mp3Read (void* cursor, void* destination, size_t bytes)
{
    return static_cast<ssize_t> (
        static_cast<InputFileCursor*> (cursor)->read (destination, static_cast<std::int64_t> (bytes)));
}

off_t mp3Seek (void* cursor, off_t offset, int whence)
{
    auto& c = *static_cast<InputFileCursor*> (cursor);
    // mpg123 expects the new position on success, or -1.
    return c.seek (offset, whence) ? static_cast<off_t> (c.position) : static_cast<off_t> (-1);
}

struct Mp3HandleDeleter
{
    void operator() (mpg123_handle* h) const noexcept
    {
        // The handle is closed before it is deleted, when the unique_ptr goes out of scope.
        mpg123_close (h);
        mpg123_delete (h);
    }
};
} // namespace

AudioLoadResult decodeFlac (const InputFile& file, const AudioLoadLimits& limits)
{
    // Aggregate initialisation in field order: no builder, zeroed format fields, an empty failure
    // and undecodable false.
    FlacState state { InputFileCursor { file }, limits, {}, 0, 0, 0, 0, {}, false };
    const std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (
        FLAC__stream_decoder_new(), &FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        return finish (state.builder, "not enough memory to load the file", 0, 0.0, 0, "FLAC file");
    // With MD5 checking on, FLAC__stream_decoder_finish returns whether the decoded audio matches
    // the stream's checksum.
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);
    if (FLAC__stream_decoder_init_stream (decoder.get(), flacRead, flacSeek, flacTell, flacLength, flacAtEnd, flacWrite,
                                          flacMetadata, flacError, &state)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return finish (state.builder, "not enough memory to load the file", 0, 0.0, 0, "FLAC file");

    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    const bool checksumMatches = FLAC__stream_decoder_finish (decoder.get());
    // These checks run only when no earlier error exists, and truncation comes first. So a stream
    // that stopped short is reported as truncated, not as undecodable and not as a checksum
    // mismatch.
    if (state.failure.isEmpty() && state.builder.has_value() && state.builder->error().isEmpty())
    {
        if (state.declaredFrames > 0 && state.builder->frames() < state.declaredFrames)
            state.failure = truncatedReason();
        else if (! decoded || state.undecodable)
            state.failure = "the file is damaged: its FLAC data could not be decoded";
        else if (! checksumMatches)
            state.failure = "the file is damaged: the decoded audio does not match the file's checksum";
    }
    // The sample size is rounded up to 16, 24 or 32 bits: 8 becomes 16, 20 becomes 24 and 28
    // becomes 32.
    const int bits = state.bits <= 16 ? 16 : state.bits <= 24 ? 24 : 32;
    return finish (state.builder, state.failure, state.declaredFrames, state.rate, bits, "FLAC file");
}

AudioLoadResult decodeOggVorbis (const InputFile& file, const AudioLoadLimits& limits)
{
    InputFileCursor cursor { file };
    OggVorbis_File vorbis;
    const ov_callbacks callbacks { vorbisRead, vorbisSeek, nullptr, vorbisTell };
    std::optional<DecodedAudioBuilder> builder;
    // The tail is checked before the decoder opens. A file without a whole closing end-of-stream
    // page is refused as truncated and never decoded.
    const auto lastPosition = closingOggPagePosition (file);
    if (! lastPosition.has_value())
        return finish (builder, truncatedReason(), 0, 0.0, 0, "Ogg-Vorbis file");
    if (ov_open_callbacks (&cursor, &vorbis, nullptr, 0, callbacks) < 0)
        return finish (builder, damagedHeaderReason(), 0, 0.0, 0, "Ogg-Vorbis file");
    // ov_clear runs on every return after a successful open, and only then.
    const std::unique_ptr<OggVorbis_File, decltype (&ov_clear)> closer (&vorbis, &ov_clear);

    const auto* info = ov_info (&vorbis, -1);
    if (info == nullptr)
        return finish (builder, damagedHeaderReason(), 0, 0.0, 0, "Ogg-Vorbis file");
    const int channels = info->channels;
    const long rate = info->rate;
    if (auto problem = checkStreamShape (channels, static_cast<double> (rate)); problem.isNotEmpty())
        return finish (builder, problem, 0, 0.0, 0, "Ogg-Vorbis file");
    // ov_pcm_total returns a negative value on error; that becomes 0, which makes finish skip the
    // length check.
    const auto declared = std::max<std::int64_t> (0, ov_pcm_total (&vorbis, -1));
    // The decoder explains a last page positioned beyond the audio as a
    // stream that began late; when the first audio page says it began at
    // the start, the last page claims a length the file cannot give.
    const auto firstPosition = firstAudioPagePosition (file);
    // This is checked only for a single logical stream. For example, a start offset of 50000
    // inferred by the decoder, set against a first audio page at 1024, is refused.
    if (ov_streams (&vorbis) == 1 && firstPosition.has_value() && vorbis.pcmlengths[0] > *firstPosition)
        return finish (builder, truncatedReason(), 0, 0.0, 0, "Ogg-Vorbis file");
    builder.emplace (channels, limits.memoryBytes);
    builder->expect (declared);

    juce::String failure;
    for (;;)
    {
        float** pcm = nullptr;
        int link = 0;
        // Returns up to 4096 frames per call: 0 at the end, a negative value for damaged data. It
        // also sets `link` to the logical stream the frames came from.
        const long frames = ov_read_float (&vorbis, &pcm, 4096, &link);
        if (frames == 0)
            break;
        if (frames < 0)
        {
            failure = "the file is damaged: its Ogg Vorbis data could not be decoded";
            break;
        }
        const auto* linkInfo = ov_info (&vorbis, link);
        // Each link must match the first link's channel count and rate; a chained file that
        // changes its shape is refused.
        if (linkInfo == nullptr || linkInfo->channels != channels || linkInfo->rate != rate)
        {
            failure = "the file changes its channel count or sample rate part way; such files are not read";
            break;
        }
        // A false result ends the loop without setting a failure; finish then reports the
        // builder's error.
        if (! builder->appendPlanar (pcm, static_cast<int> (frames)))
            break;
    }
    return finish (builder, failure, declared, static_cast<double> (rate), 16, "Ogg-Vorbis file");
}

AudioLoadResult decodeMp3 (const InputFile& file, const AudioLoadLimits& limits)
{
    std::optional<DecodedAudioBuilder> builder;
    int status = MPG123_OK;
    const std::unique_ptr<mpg123_handle, Mp3HandleDeleter> handle (mpg123_new (nullptr, &status));
    if (handle == nullptr)
        return finish (builder, "the MP3 decoder could not be started", 0, 0.0, 0, "MP3 file");
    auto* mh = handle.get();
    // Gapless: the encoder's delay and padding, given in the LAME/Xing header,
    // are cut, so the audio lines up with the recording sample for sample.
    mpg123_param (mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    // All accepted output formats are cleared first. The loop then accepts every supported rate,
    // mono or stereo, as 32-bit float only; mpg123_getformat below must confirm that encoding.
    mpg123_format_none (mh);
    const long* rates = nullptr;
    size_t numRates = 0;
    mpg123_rates (&rates, &numRates);
    for (size_t i = 0; i < numRates; ++i)
        mpg123_format (mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    InputFileCursor cursor { file };
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_replace_reader_handle (mh, mp3Read, mp3Seek, nullptr) != MPG123_OK
        || mpg123_open_handle (mh, &cursor) != MPG123_OK
        || mpg123_getformat (mh, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32)
        return finish (builder, damagedHeaderReason(), 0, 0.0, 0, "MP3 file");
    if (auto problem = checkStreamShape (channels, static_cast<double> (rate)); problem.isNotEmpty())
        return finish (builder, problem, 0, 0.0, 0, "MP3 file");

    // A length is only promised when the encoder wrote its info header.
    long encoderDelay = -1;
    double unused = 0.0;
    mpg123_getstate (mh, MPG123_ENC_DELAY, &encoderDelay, &unused);
    // The declared length is used only when the encoder delay comes back at 0 or above. Otherwise
    // declared is 0, and finish keeps every frame that decodes.
    const std::int64_t declared = encoderDelay >= 0 ? std::max<std::int64_t> (0, mpg123_length (mh)) : 0;
    builder.emplace (channels, limits.memoryBytes);
    builder->expect (declared);

    juce::String failure;
    std::vector<float> block (static_cast<size_t> (channels) * 4608);
    // The loop ends after 64 reads in a row that yield no frames, without setting a failure;
    // finish then judges the result by length alone.
    for (int idleReads = 0; idleReads < 64;)
    {
        size_t bytes = 0;
        status = mpg123_read (mh, block.data(), block.size() * sizeof (float), &bytes);
        // Bytes are turned into whole frames: with stereo output, 36864 bytes give 36864 / (4 × 2)
        // = 4608 frames.
        const auto frames = static_cast<int> (bytes / (sizeof (float) * static_cast<size_t> (channels)));
        if (frames > 0 && ! builder->appendInterleaved (block.data(), frames))
            break;
        idleReads = frames > 0 ? 0 : idleReads + 1; // a read that yields nothing must not repeat for ever
        if (status == MPG123_DONE)
            break;
        if (status == MPG123_NEW_FORMAT)
        {
            long newRate = 0;
            int newChannels = 0;
            mpg123_getformat (mh, &newRate, &newChannels, &encoding);
            // A format notice that repeats the current rate and channel count is ignored, and
            // decoding goes on.
            if (newRate == rate && newChannels == channels)
                continue;
            failure = "the file changes its channel count or sample rate part way; such files are not read";
            break;
        }
        // Any other status except MPG123_OK ends the loop, and the stream is reported as damaged.
        if (status != MPG123_OK)
        {
            failure = "the file is damaged: its MP3 data could not be decoded";
            break;
        }
    }
    // Passing `declared` lets finish refuse a stream shorter than the frame count in its info
    // header.
    return finish (builder, failure, declared, static_cast<double> (rate), 16, "MP3 file");
}

} // namespace qarn::offline::decoding
