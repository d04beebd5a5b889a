#pragma once

#include "engine/FilePaths.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

// Audio files made on the spot for the loading, export and batch-tool tests,
// with JUCE's own writers, plus ways to damage them.

namespace qarn::offline::test
{

/** A fresh folder under the system's temporary folder, deleted with the object. */
class ScratchFolder
{
public:
    // A random name: test programs run in parallel, and a name picked as "not
    // there yet" could be picked by two of them at once.
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("orvalin-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~ScratchFolder()
    {
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    juce::File file (const juce::String& name) const { return fileWithin (folder, name); }
    const juce::File& path() const { return folder; }

    /** Names of the files in the folder, hidden ones included, sorted. */
    juce::StringArray fileNames() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

private:
    juce::File folder;
};

/** Limits the size of files this process (and any program it starts while
    the limit lives) writes, as a full disk would. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &saved);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN); // let the write fail instead of killing us
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, previousHandler);
    }
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    rlimit saved {};
    void (*previousHandler) (int) = SIG_DFL;
};

enum class FileKind
{
    wav,
    aiff,
    flac,
    ogg
};

/** Writes `buffer` with JUCE's writer of that kind; false when it cannot. */
inline bool writeAudioFile (const juce::File& file, FileKind kind, const juce::AudioBuffer<float>& buffer, double rate,
                            int bits = 16)
{
    std::unique_ptr<juce::AudioFormat> format;
    int quality = 0;
    switch (kind)
    {
        case FileKind::wav:
            format = std::make_unique<juce::WavAudioFormat>();
            break;
        case FileKind::aiff:
            format = std::make_unique<juce::AiffAudioFormat>();
            break;
        case FileKind::flac:
            format = std::make_unique<juce::FlacAudioFormat>();
            break;
        case FileKind::ogg:
            format = std::make_unique<juce::OggVorbisAudioFormat>();
            quality = 8;
            break;
    }
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** Offset of the first occurrence of a four-character chunk name, or -1. */
inline int chunkOffset (const juce::MemoryBlock& bytes, const char* name)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::string (data + i, 4) == name)
            return (int) i;
    return -1;
}

/** Overwrites a little-endian 16- or 32-bit field of a file. */
inline void patchField (const juce::File& file, int offset, std::uint32_t value, int bytes)
{
    auto data = bytesOf (file);
    for (int i = 0; i < bytes; ++i)
        static_cast<std::uint8_t*> (data.getData())[offset + i] = (std::uint8_t) (value >> (8 * i));
    file.replaceWithData (data.getData(), data.getSize());
}

/** Overwrites a big-endian 16- or 32-bit field of a file (AIFF's byte order). */
inline void patchFieldBigEndian (const juce::File& file, int offset, std::uint32_t value, int bytes)
{
    auto data = bytesOf (file);
    for (int i = 0; i < bytes; ++i)
        static_cast<std::uint8_t*> (data.getData())[offset + i] = (std::uint8_t) (value >> (8 * (bytes - 1 - i)));
    file.replaceWithData (data.getData(), data.getSize());
}

/** A readable, writable reference to a WAV file's "fmt " fields. */
struct WavFields
{
    static constexpr int channels = 10; // bytes after "fmt " starts
    static constexpr int sampleRate = 12;
    static constexpr int frameBytes = 20;
    static constexpr int bitsPerSample = 22;
    static constexpr int dataSize = 4; // bytes after "data" starts
};

} // namespace qarn::offline::test
