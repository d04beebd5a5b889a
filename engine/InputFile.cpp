/*
 * Opens only regular files for positional reading. It checks the type by path before opening and
 * again on the open descriptor, and otherwise reports a one-line reason. readAt repeats pread
 * until the count is met, the file ends or an error occurs. InputFileCursor keeps its own position
 * on top of it.
 */
#include "InputFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qarn::offline
{
namespace
{
juce::String notRegular (mode_t mode)
{
    if (S_ISDIR (mode))
        return "it is a folder, not an audio file";
    if (S_ISFIFO (mode))
        return "it is a pipe (FIFO), not a regular file; only regular files are read";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "it is a device, not a regular file; only regular files are read";
    if (S_ISSOCK (mode))
        return "it is a socket, not a regular file; only regular files are read";
    return "it is not a regular file; only regular files are read";
}
} // namespace

InputFile::InputFile (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat info
    {
    };
    if (::stat (path.c_str(), &info) != 0)
    {
        // Only EACCES is told apart; every other stat failure is reported as a missing file.
        reason = errno == EACCES ? "the file cannot be opened for reading" : "no such file";
        return;
    }
    if (! S_ISREG (info.st_mode))
    {
        reason = notRegular (info.st_mode);
        return;
    }
    // O_NONBLOCK: should the path be swapped for a FIFO after the check above,
    // opening it still returns at once, and the second check refuses it.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        reason = "the file cannot be opened for reading";
        return;
    }
    // The check is repeated on the descriptor because the path could name a different file between
    // stat and open.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        reason = notRegular (info.st_mode);
        ::close (fd);
        return;
    }
    descriptor = fd;
    // The size comes from the opened file, not from the first stat.
    bytes = static_cast<std::int64_t> (info.st_size);
}

InputFile::~InputFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

std::int64_t InputFile::readAt (std::int64_t offset, void* destination, std::int64_t count) const noexcept
{
    if (descriptor < 0 || offset < 0 || count <= 0)
        return 0;
    auto* out = static_cast<char*> (destination);
    std::int64_t done = 0;
    while (done < count)
    {
        // pread leaves the descriptor's file offset alone, which lets readAt stay const.
        const auto got =
            ::pread (descriptor, out + done, static_cast<size_t> (count - done), static_cast<off_t> (offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) // the end, or an error: either way every call moves on or stops
            break;
        done += got;
    }
    return done;
}

bool InputFileCursor::seek (std::int64_t offset, int whence) noexcept
{
    std::int64_t target = offset;
    // Any other whence counts as absolute. With a size of 1000, (-10, SEEK_END) moves to 990. A
    // target before 0 returns false and keeps the position. Going past the end is allowed, and
    // reads there return 0.
    if (whence == SEEK_CUR)
        target = position + offset;
    else if (whence == SEEK_END)
        target = file.size() + offset;
    if (target < 0)
        return false;
    position = target;
    return true;
}

} // namespace qarn::offline
