/*
 * Shows progress on standard error. When drawBar is set, startFile sets the label and draws 0 %,
 * update redraws only when the whole percentage changes, and endFile clears the line. The mutex
 * orders update calls from engine threads with main-thread calls. A shownPercent of -1 means
 * nothing is drawn yet for the current file.
 */
#include "ProgressDisplay.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qarn::offline::batch
{
namespace
{
constexpr int barWidth = 30;
}

bool standardErrorIsTerminal() noexcept { return isatty (STDERR_FILENO) == 1; }

void ProgressDisplay::startFile (int index, int count, const std::string& name)
{
    const std::scoped_lock lock (mutex);
    char counter[32];
    std::snprintf (counter, sizeof (counter), "[%d/%d] ", index, count);
    label = counter;
    label += name;
    shownPercent = -1;
    if (drawBar)
        draw (0);
}

void ProgressDisplay::update (float fraction)
{
    if (! drawBar)
        return;
    // For example, 0.457 becomes 45; values below 0 or above 1 are clamped to 0 and 100.
    const int percent = std::clamp (static_cast<int> (fraction * 100.0f), 0, 100);
    const std::scoped_lock lock (mutex);
    if (percent != shownPercent)
        draw (percent);
}

void ProgressDisplay::endFile()
{
    const std::scoped_lock lock (mutex);
    // The line is cleared only if a bar was drawn.
    if (drawBar && shownPercent >= 0)
    {
        std::fputs ("\r\033[K", stderr); // back to the line's start and clear it
        std::fflush (stderr);
    }
    shownPercent = -1;
}

void ProgressDisplay::draw (int percent)
{
    // At 45 % this gives 45 * 30 / 100 = 13 filled cells and 17 dashes.
    const int filled = percent * barWidth / 100;
    const std::string bar =
        std::string (static_cast<size_t> (filled), '#') + std::string (static_cast<size_t> (barWidth - filled), '-');
    std::fprintf (stderr, "\r\033[K%s [%s] %3d%%", label.c_str(), bar.c_str(), percent);
    std::fflush (stderr);
    shownPercent = percent;
}

} // namespace qarn::offline::batch
