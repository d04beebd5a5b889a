#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

// Replacing a file safely: the new contents go to a hidden temporary file beside
// the target, which is moved over the target only once it is complete and on
// disk. Every failure is kept with a one-line reason a user can act on (the
// disk is full, the folder is read-only, permission denied).

namespace qarn::offline
{

/** [any thread] A one-line, user-facing reason for an errno value of a failed
    file operation ("the disk is full", "permission denied", ...). */
std::string fileErrorReason (int errorNumber);

/** [any thread] The hidden temporary name a process with id `pid` writes for
    `target`: "." + the target's name + ".orvalin-" + pid + ".tmp", in the
    target's folder. Allocates. */
juce::File temporaryFileFor (const juce::File& target, int pid);

/** One replacement of one target. Not copyable; use on one thread. */
class FileReplacement
{
public:
    /** [any thread] Refuses a target that exists but is not a regular file (a
        folder, a device, a FIFO), removes the temporary files that earlier
        writers of this target left when they were killed (ours by name, and
        only when the process that made them is gone), then creates this
        process's temporary file. Allocates. */
    explicit FileReplacement (const juce::File& target);

    /** [the owning thread] Removes the temporary file unless committed. */
    ~FileReplacement();

    FileReplacement (const FileReplacement&) = delete;
    FileReplacement& operator= (const FileReplacement&) = delete;

    /** [the owning thread] The stream writing the temporary file, once; null
        when the file could not be created or was taken before. The stream
        syncs the file to disk and closes it when destroyed, and any error it
        meets becomes this replacement's reason, so destroy it before `commit`. */
    std::unique_ptr<juce::OutputStream> takeStream();

    /** [the owning thread] Moves the complete temporary file over the target.
        False, with a reason, when anything failed on the way (including a
        write of the stream). */
    bool commit();

    /** [the owning thread] Records a failure found by the caller, such as a
        file that came out short; the first reason recorded wins. */
    void fail (const std::string& why);

    bool failed() const noexcept { return ! firstReason.empty(); }
    const std::string& reason() const noexcept { return firstReason; }
    const juce::File& temporaryFile() const noexcept { return temporary; }

private:
    juce::File target;
    juce::File temporary;
    int descriptor = -1;
    bool created = false;
    bool committed = false;
    std::string firstReason;

    void failWithErrno (int errorNumber);
    class Stream;
};

} // namespace qarn::offline
