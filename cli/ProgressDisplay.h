#pragma once

#include <mutex>
#include <string>

// What the batch tool shows on standard error while it works: a bar that
// redraws in place on a terminal, or nothing until the file's summary line.

namespace qarn::offline::batch
{

class ProgressDisplay
{
public:
    /** `bar`: draw a progress bar (standard error is a terminal, not quiet). */
    explicit ProgressDisplay (bool bar) noexcept
        : drawBar (bar)
    {
    }

    /** [main thread] A new file begins; `index` counts from 1. */
    void startFile (int index, int count, const std::string& name);

    /** [any thread] Redraws the bar when the whole percentage changed. */
    void update (float fraction);

    /** [main thread] Removes the bar, if any, so that a line can follow. */
    void endFile();

private:
    const bool drawBar;
    std::mutex mutex;
    std::string label;
    int shownPercent = -1;

    void draw (int percent);
};

/** [any thread] Whether standard error is a terminal. */
bool standardErrorIsTerminal() noexcept;

} // namespace qarn::offline::batch
