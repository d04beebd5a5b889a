#pragma once

#include "BatchOptions.h"
#include "ProgressDisplay.h"

#include "engine/AudioFileLoading.h"
#include "engine/RestorationEngine.h"

#include <atomic>
#include <string>
#include <vector>

// Restoring the files of one command line, one after another, with the very
// engine, settings mapping, rendering and WAV writer that the window uses.

namespace qarn::offline::batch
{

/** What happened to one input. */
struct FileOutcome
{
    std::string input;  // as given on the command line
    std::string output; // the file written (or that would have been)
    std::string error;  // one line; empty when the file was restored
    double sampleRate = 0.0;
    int channels = 0;
    double durationSeconds = 0.0;
    const char* noiseSource = "auto"; // learnt from: "file", "range" or "auto"
    double processingSeconds = 0.0;   // the restoration itself, wall clock
    double loadSeconds = 0.0;         // reading and decoding the input, wall clock
    double writeSeconds = 0.0;        // rendering and writing the output, wall clock
    bool declickEnabled = false;
    bool depopEnabled = false;
    JobStatus status;

    bool restored() const noexcept { return error.empty(); }
};

class BatchRun
{
public:
    /** [main thread] `interrupt` may be set from a signal handler to stop the
        current file and skip the rest. */
    BatchRun (const BatchOptions& options, const std::atomic<bool>& interrupt);

    /** [main thread] Restores every input, reporting each as it finishes;
        returns the exit status (0 all restored, 1 any failed, 2 a noise file
        that cannot be read). */
    int run();

private:
    const BatchOptions& options;
    const std::atomic<bool>& interrupt;
    RestorationEngine engine;
    ProgressDisplay progress;
    std::vector<juce::File> inputs;
    std::vector<juce::File> written; // outputs of this run so far
    LoadedAudio noise;

    juce::File outputFor (const juce::File& input) const;
    std::string refusalFor (size_t index, const juce::File& output) const;
    FileOutcome restore (size_t index);
    /** Restores `audio` and writes it; may restore it in place (its buffer is
        then spent). */
    void restoreLoaded (LoadedAudio& audio, const juce::File& output, FileOutcome& outcome);
    void report (const FileOutcome& outcome) const;
};

} // namespace qarn::offline::batch
