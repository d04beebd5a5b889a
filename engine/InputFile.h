#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// An input file opened for reading by position. Only regular files are
// opened: a FIFO, device or socket would block the caller or never end, so
// they are refused before a single byte is read.

namespace qarn::offline
{

class InputFile
{
public:
    /** [any thread] Opens `file` (following symbolic links); on failure
        `error()` holds a one-line reason. Never blocks on special files. */
    explicit InputFile (const juce::File& file);
    ~InputFile();
    InputFile (const InputFile&) = delete;
    InputFile& operator= (const InputFile&) = delete;

    bool isOpen() const noexcept { return descriptor >= 0; }
    const juce::String& error() const noexcept { return reason; }
    std::int64_t size() const noexcept { return bytes; }
    int fileDescriptor() const noexcept { return descriptor; }

    /** [the owner's thread] Reads up to `count` bytes at `offset`; returns how
        many were read (fewer only at the end of the file or on a read error). */
    std::int64_t readAt (std::int64_t offset, void* destination, std::int64_t count) const noexcept;

    /** Reads exactly `count` bytes at `offset`, or returns false. */
    bool readExactly (std::int64_t offset, void* destination, std::int64_t count) const noexcept
    {
        return readAt (offset, destination, count) == count;
    }

private:
    int descriptor = -1;
    std::int64_t bytes = 0;
    juce::String reason;
};

/** A sequential reader over an InputFile, for the codec libraries' callbacks. */
struct InputFileCursor
{
    const InputFile& file;
    std::int64_t position = 0;

    std::int64_t read (void* destination, std::int64_t count) noexcept
    {
        const auto got = file.readAt (position, destination, count);
        position += got;
        return got;
    }

    /** `whence` as for lseek; false when the target is before the start. */
    bool seek (std::int64_t offset, int whence) noexcept;
};

} // namespace qarn::offline
