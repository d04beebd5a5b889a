// Prints the engine's memory plan for a recording, as orvalin-batch would make
// it on this machine, so that a benchmark can set the estimate beside the peak
// it measures:
//   orvalin-memory-plan SECONDS CHANNELS RATE [THREADS [blended]]
// THREADS: channel threads wanted (0: one per core). "blended": a DRY / WET or
// OUTPUT setting that needs the input beside the result; otherwise the result
// is restored over the input, as orvalin-batch does by default.
// Prints: channel threads, then the estimated peak in MiB (the loaded input
// plus what the job allocates).

#include "engine/RestorationEngine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace qarn::offline;

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s SECONDS CHANNELS RATE [THREADS [blended]]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof (argv[1]);
    const int channels = std::atoi (argv[2]);
    const double rate = std::atof (argv[3]);
    const int threads = argc > 4 ? std::atoi (argv[4]) : 0;
    const bool overInput = ! (argc > 5 && std::strcmp (argv[5], "blended") == 0);
    const auto samples = std::llround (seconds * rate);
    if (! (seconds > 0.0) || channels < 1 || ! (rate > 0.0) || threads < 0 || samples > 2147483647LL)
    {
        std::fprintf (stderr, "bad arguments\n");
        return 2;
    }

    RestorationEngine::Limits limits;
    limits.threadCount = threads;
    limits.memoryBudget = 0; // as orvalin-batch: no analysis cache
    const RestorationEngine engine (limits);
    const auto plan = engine.planMemory (channels, static_cast<int> (samples), rate, overInput);
    const auto input = static_cast<long long> (channels) * samples * 4;
    std::printf ("%d %lld\n", plan.channelThreads, (input + plan.jobBytes) >> 20);
    return plan.channelThreads > 0 ? 0 : 1;
}
