#pragma once

#include <juce_core/juce_core.h>

// File names taken literally. juce::File reads a path that begins with '~' as
// one in the home folder, but a '~' that reaches this program was left alone
// by the shell, so it is part of the name (e.g. "~take.wav").

namespace qarn::offline
{

/** [any thread] `relativePath` (or an absolute path) resolved against
    `folder`, with a leading '~' kept as part of the name. */
inline juce::File fileWithin (const juce::File& folder, const juce::String& relativePath)
{
    return folder.getChildFile (relativePath.startsWithChar ('~') ? "./" + relativePath : relativePath);
}

} // namespace qarn::offline
