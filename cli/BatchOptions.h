#pragma once

#include "engine/ControlMapping.h"

#include <optional>
#include <string>
#include <vector>

// The batch tool's command line: the same controls as the window, as options.

namespace qarn::offline::batch
{

struct BatchOptions
{
    ControlPositions controls;                 // switches and processing knobs, snapped like the knobs
    double dryWet = knobs::dryWet.initial;     // 0 ... 100
    double outputDb = knobs::outputDb.initial; // -24 ... 24 dB
    std::string noiseFile;                     // empty: none
    bool hasNoiseRange = false;
    double noiseRangeStart = 0.0; // seconds
    double noiseRangeEnd = 0.0;
    std::string output; // empty: beside each input
    int threads = 0;    // 0: as many as the hardware runs
    bool force = false;
    bool json = false;
    bool quiet = false;
    std::vector<std::string> inputs;
};

/** Options to run with, or the exit status to stop with at once. */
struct ParsedCommandLine
{
    std::optional<BatchOptions> options;
    int exitStatus = 0; // 0 after --help or --version, 2 after a usage error
};

/** [main thread] Parses the command line. Prints the help, the version or
    the usage error itself. */
ParsedCommandLine parseCommandLine (int argc, char** argv);

} // namespace qarn::offline::batch
