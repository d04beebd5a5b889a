// orvalin-batch: restores many recordings at once, as the window would.

#include "BatchOptions.h"
#include "BatchRun.h"

#include <atomic>
#include <csignal>

namespace
{
// Set by Ctrl-C or a termination request: the current file stops at the
// engine's next progress point, and no temporary file is left behind.
std::atomic<bool> interrupted { false };
static_assert (std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void onInterrupt (int) { interrupted.store (true); }
} // namespace

int main (int argc, char** argv)
{
    auto parsed = qarn::offline::batch::parseCommandLine (argc, argv);
    if (! parsed.options)
        return parsed.exitStatus;

    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
    qarn::offline::batch::BatchRun run (*parsed.options, interrupted);
    return run.run();
}
