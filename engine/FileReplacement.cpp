/*
 * Writes a file's new contents to a hidden per-process temporary beside it, and renames that over
 * the target only after the contents are synced. The constructor checks the target, clears
 * temporaries left by dead writers and creates the temporary with O_EXCL. takeStream hands out a
 * stream over its descriptor. Destroying that stream syncs and closes the file and sets the
 * descriptor to -1, which commit requires before it renames. Failures from every step land in one
 * first-wins reason.
 */
#include "FileReplacement.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace qarn::offline
{
namespace
{
const juce::String temporaryInfix = ".orvalin-";
const juce::String temporarySuffix = ".tmp";

/** The pid in `name` when it is exactly one of our temporary names for
    `targetName`; 0 otherwise. */
int pidInTemporaryName (const juce::String& name, const juce::String& targetName)
{
    // For target "a.wav", a name of "." + "a.wav" + the infix + "123" + the suffix yields 123.
    const auto prefix = "." + targetName + temporaryInfix;
    if (! name.startsWith (prefix) || ! name.endsWith (temporarySuffix))
        return 0;
    const auto digits = name.substring (prefix.length(), name.length() - temporarySuffix.length());
    // At most nine digits with no leading zero keeps the value within int and matches only names
    // temporaryFileFor produces.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789") || digits[0] == '0')
        return 0;
    return digits.getIntValue();
}

/** A process with this id exists (EPERM: it exists but belongs to someone else). */
bool processExists (int pid) { return ::kill (pid, 0) == 0 || errno == EPERM; }

/** Removes what writers of `target` killed mid-write left behind. A file of
    our own process is stale too: one process writes a target at a time. */
void removeStaleTemporaries (const juce::File& target)
{
    const auto targetName = target.getFileName();
    for (const auto& entry :
         juce::RangedDirectoryIterator (target.getParentDirectory(), false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        const int pid = pidInTemporaryName (file.getFileName(), targetName);
        // Symbolic links are left in place even when their name matches.
        if (pid > 0 && (pid == ::getpid() || ! processExists (pid)) && ! file.isSymbolicLink())
            ::unlink (file.getFullPathName().toRawUTF8());
    }
}
} // namespace

std::string fileErrorReason (int errorNumber)
{
    switch (errorNumber)
    {
        case ENOSPC:
        case EDQUOT:
            return "the disk is full";
        case EROFS:
            return "the file system is read-only";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EFBIG:
            return "the file is larger than this file system or this process may write";
        case ENOENT:
        case ENOTDIR:
            return "the folder does not exist";
        case EIO:
            return "an input/output error of the disk";
        default:
            // Any other errno falls back to the system's own message.
            return std::strerror (errorNumber);
    }
}

juce::File temporaryFileFor (const juce::File& target, int pid)
{
    return target.getSiblingFile ("." + target.getFileName() + temporaryInfix + juce::String (pid) + temporarySuffix);
}

/** Writes to the temporary file's descriptor, recording the first error in the
    replacement. */
class FileReplacement::Stream final : public juce::OutputStream
{
public:
    explicit Stream (FileReplacement& owner)
        : replacement (owner)
    {
    }

    ~Stream() override
    {
        // Setting the descriptor to -1 is what lets commit proceed, and it keeps the replacement's
        // destructor from closing the file again.
        const int fd = std::exchange (replacement.descriptor, -1);
        // The sync is skipped once anything has failed, since such a file is never committed.
        if (! replacement.failed() && ::fsync (fd) != 0)
            replacement.failWithErrno (errno);
        if (::close (fd) != 0 && ! replacement.failed())
            replacement.failWithErrno (errno);
    }

    // Nothing is buffered: each write goes straight to the descriptor, and the fsync in the
    // destructor makes it durable.
    void flush() override {}

    bool setPosition (juce::int64 newPosition) override
    {
        if (::lseek (replacement.descriptor, static_cast<off_t> (newPosition), SEEK_SET) < 0)
        {
            replacement.failWithErrno (errno);
            return false;
        }
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        if (replacement.failed())
            return false;
        const auto* bytes = static_cast<const char*> (data);
        while (numBytes > 0)
        {
            const auto written = ::write (replacement.descriptor, bytes, numBytes);
            // A write interrupted by a signal is retried.
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) // after a short write, the next call returns the error itself
            {
                replacement.failWithErrno (written < 0 ? errno : ENOSPC);
                return false;
            }
            bytes += written;
            numBytes -= static_cast<size_t> (written);
            position += written;
        }
        return true;
    }

private:
    FileReplacement& replacement;
    juce::int64 position = 0;
};

FileReplacement::FileReplacement (const juce::File& targetToReplace)
    : target (targetToReplace),
      temporary (temporaryFileFor (targetToReplace, static_cast<int> (::getpid())))
{
    struct stat info
    {
    };
    // A target that does not exist yet passes; only an existing non-regular one is refused.
    if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        fail (S_ISDIR (info.st_mode) ? "it is a folder" : "it exists and is not a regular file");
        return;
    }
    removeStaleTemporaries (target);
    // O_EXCL refuses a file already at this name, which is why stale temporaries, this process's
    // included, are removed first; the umask trims 0666.
    descriptor = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
        failWithErrno (errno);
    // Records that this object made the temporary, so the destructor unlinks only a file it
    // created.
    created = descriptor >= 0;
}

FileReplacement::~FileReplacement()
{
    if (descriptor >= 0)
        ::close (descriptor);
    if (created && ! committed)
        ::unlink (temporary.getFullPathName().toRawUTF8());
}

std::unique_ptr<juce::OutputStream> FileReplacement::takeStream()
{
    // Once a taken stream has been destroyed the descriptor is -1, so later calls return null.
    if (descriptor < 0 || failed())
        return {};
    return std::make_unique<Stream> (*this);
}

bool FileReplacement::commit()
{
    // This also refuses a commit when no stream was ever taken, since the descriptor then stays
    // open.
    if (failed() || descriptor >= 0) // a failure, or a stream still open
        return false;
    // The temporary lies in the target's folder, so the rename stays on one file system and
    // replaces the target in one step.
    if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        failWithErrno (errno);
        return false;
    }
    committed = true;
    return true;
}

void FileReplacement::fail (const std::string& why)
{
    if (firstReason.empty())
        firstReason = why.empty() ? "it could not be written" : why;
}

void FileReplacement::failWithErrno (int errorNumber) { fail (fileErrorReason (errorNumber)); }

} // namespace qarn::offline
