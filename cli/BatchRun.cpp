/*
 * Runs one batch. The constructor resolves each input against the working directory and sets up
 * the engine and the progress display. run loads the optional noise file once, then, for each
 * input in turn, calls restore, reports the outcome and remembers whether any input failed.
 * restore picks the output, asks refusalFor for a reason to skip, and loads the file.
 * restoreLoaded then runs the engine and writes the WAV, recording each written output so that
 * later inputs cannot overwrite it. The interrupt flag is checked between files and is also passed
 * to the engine to stop the current one.
 */
#include "BatchRun.h"

#include "BatchReport.h"
#include "Utf8Text.h"

#include "engine/FilePaths.h"
#include "engine/WavExport.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

namespace qarn::offline::batch
{
namespace
{
RestorationEngine::Limits limitsFor (const BatchOptions& options)
{
    RestorationEngine::Limits limits;
    limits.threadCount = options.threads;
    // Every input is analysed once, so a cache would only hold memory (and
    // keep each prepared channel alive until its job ends).
    limits.memoryBudget = 0;
    return limits;
}

juce::File fileFromArgument (const std::string& path)
{
    return fileWithin (juce::File::getCurrentWorkingDirectory(), juce::String (path));
}

/** The same file on disk (through links too); false when either is missing. */
bool sameFile (const juce::File& a, const juce::File& b)
{
    // The error_code overload makes a missing file give false instead of throwing.
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

/** Exists (through links) as something --force must not replace with a file. */
bool isSomethingElseThanAFile (const juce::File& f)
{
    std::error_code error;
    const auto status = std::filesystem::status (f.getFullPathName().toStdString(), error);
    // status follows links; any error, such as a missing path, counts as "not something else", so
    // an output that does not exist yet passes this check.
    return ! error && std::filesystem::exists (status) && ! std::filesystem::is_regular_file (status);
}

std::string quoted (const juce::File& f) { return f.getFullPathName().quoted().toStdString(); }

double secondsSince (std::chrono::steady_clock::time_point began)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
}
} // namespace

BatchRun::BatchRun (const BatchOptions& optionsToUse, const std::atomic<bool>& interruptFlag)
    : options (optionsToUse),
      interrupt (interruptFlag),
      engine (limitsFor (optionsToUse)),
      progress (! optionsToUse.quiet && standardErrorIsTerminal())
{
    // inputs and options.inputs stay index-aligned; restore, refusalFor and the reports use one
    // index for both.
    for (const auto& path : options.inputs)
        inputs.push_back (fileFromArgument (path));
}

int BatchRun::run()
{
    // The noise file is loaded before any input, so an unreadable one stops the run with status 2
    // before anything is written.
    if (! options.noiseFile.empty())
    {
        auto loaded = loadAudioFile (fileFromArgument (options.noiseFile));
        if (! loaded.succeeded())
        {
            std::fprintf (stderr, "orvalin-batch: cannot read noise file %s: %s\n", options.noiseFile.c_str(),
                          loaded.error.toRawUTF8());
            return 2;
        }
        noise = std::move (loaded.audio);
    }

    bool anyFailed = false;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        // Checked before each file; the count includes the current file. With 5 inputs and the
        // flag seen at i = 2, 3 files are reported as not restored, and none of them gets its own
        // report.
        if (interrupt.load())
        {
            std::fprintf (stderr, "orvalin-batch: interrupted; %zu file(s) not restored\n", inputs.size() - i);
            return 1;
        }
        progress.startFile (static_cast<int> (i) + 1, static_cast<int> (inputs.size()), options.inputs[i]);
        FileOutcome outcome;
        try
        {
            // On an exception only the input and the error are set; the output stays empty.
            outcome = restore (i);
        }
        catch (const std::exception& e) // memory exhaustion while rendering, for example
        {
            outcome.input = options.inputs[i];
            outcome.error = e.what();
        }
        // The bar is cleared before the report so the summary or error line does not land on the
        // bar's line.
        progress.endFile();
        report (outcome);
        anyFailed = anyFailed || ! outcome.restored();
    }
    return anyFailed ? 1 : 0;
}

juce::File BatchRun::outputFor (const juce::File& input) const
{
    if (options.output.empty())
        return defaultOutputFile (input);
    const auto chosen = fileFromArgument (options.output);
    // An existing folder gets the default file name inside it; otherwise the option is one file
    // path shared by every input, so with several inputs the second one is refused as already
    // written.
    if (chosen.isDirectory())
        return fileWithin (chosen, defaultOutputFile (input).getFileName());
    return chosen;
}

std::string BatchRun::refusalFor (size_t index, const juce::File& output) const
{
    // The file classes work with Unicode paths, so such a name would be opened
    // as another (missing) name: say what is really wrong.
    if (! isValidUtf8 (options.inputs[index]))
        return "the file name is not valid UTF-8, which this program cannot open; rename the file";
    // Only earlier inputs are compared, so the first occurrence is restored and each later
    // duplicate is refused.
    for (size_t j = 0; j < index; ++j)
        if (sameFile (inputs[j], inputs[index]))
            return "given twice (the same file as \"" + options.inputs[j] + "\"); restored once only";
    if (output.isDirectory())
        return "the output " + quoted (output) + " is a folder";
    // This and the input, noise-file and earlier-output checks hold even with --force; only the
    // plain exists check below yields to it.
    if (isSomethingElseThanAFile (output))
        return "the output " + quoted (output)
               + " is not a regular file (a device, FIFO or socket); it is never replaced";
    // Every input is compared, later ones too, so an output cannot replace an input that has not
    // been read yet.
    for (const auto& input : inputs)
        if (sameFile (output, input))
            return "the output " + quoted (output) + " is one of the inputs; it is never overwritten";
    if (! options.noiseFile.empty() && sameFile (output, fileFromArgument (options.noiseFile)))
        return "the output " + quoted (output) + " is the noise file; it is never overwritten";
    for (const auto& earlier : written)
        if (earlier == output || sameFile (earlier, output))
            return "the output " + quoted (output) + " was already written for an earlier input";
    if (output.exists() && ! options.force)
        return "the output " + quoted (output) + " already exists (use --force to replace it)";
    if (! output.getParentDirectory().isDirectory())
        return "the output folder " + quoted (output.getParentDirectory()) + " does not exist";
    // An empty string means there is no refusal.
    return {};
}

FileOutcome BatchRun::restore (size_t index)
{
    FileOutcome outcome;
    outcome.input = options.inputs[index];
    const auto output = outputFor (inputs[index]);
    outcome.output = output.getFullPathName().toStdString();

    // Refusals come before loading, so a refused input costs no decoding.
    if (auto refusal = refusalFor (index, output); ! refusal.empty())
    {
        outcome.error = refusal;
        return outcome;
    }
    const auto loadBegan = std::chrono::steady_clock::now();
    auto loaded = loadAudioFile (inputs[index]);
    outcome.loadSeconds = secondsSince (loadBegan);
    if (! loaded.succeeded())
    {
        outcome.error = loaded.error.toStdString();
        return outcome;
    }
    restoreLoaded (loaded.audio, output, outcome);
    return outcome;
}

void BatchRun::restoreLoaded (LoadedAudio& audio, const juce::File& output, FileOutcome& outcome)
{
    const int numSamples = audio.buffer.getNumSamples();
    outcome.sampleRate = audio.sampleRate;
    outcome.channels = audio.numChannels;
    // For example, 441000 samples at 44100 Hz give 10 s.
    outcome.durationSeconds = numSamples / audio.sampleRate;
    // Only the start is checked here: a range starting at or past the end has nothing to learn
    // from.
    if (options.hasNoiseRange && options.noiseRangeStart >= outcome.durationSeconds)
    {
        outcome.error =
            "the noise range starts after the end of the file (" + std::to_string (outcome.durationSeconds) + " s)";
        return;
    }

    auto settings = settingsFromControls (options.controls);
    applyNoiseSelection (settings, options.hasNoiseRange, options.noiseRangeStart, options.noiseRangeEnd, numSamples,
                         audio.sampleRate);
    const bool noiseFileUsed = noise.buffer.getNumSamples() > 0;
    // A provisional value, used if the engine fails; after success it is replaced by the source
    // the engine reports it used.
    outcome.noiseSource = noiseFileUsed ? "file" : settings.hasValidNoiseRange() ? "range" : "auto";
    outcome.declickEnabled = settings.declickEnabled;
    outcome.depopEnabled = settings.depopEnabled;

    // At DRY / WET 100 and OUTPUT 0 dB the file holds the restored audio
    // itself, so nothing of the input is needed once its channel is restored:
    // the engine restores over it, and a long recording is held once, not twice.
    const bool unblended = options.dryWet == knobs::dryWet.maximum && options.outputDb == 0.0;
    const auto began = std::chrono::steady_clock::now();
    // The engine may call this off the main thread, which is why ProgressDisplay::update locks.
    const JobProgressCallback reportProgress = [this] (float f) { progress.update (f); };
    // Null when no noise file was given; the engine then works from the range or on its own.
    const auto* noiseBuffer = noiseFileUsed ? &noise.buffer : nullptr;
    juce::AudioBuffer<float> processed;
    if (unblended)
        engine.processOverInput (audio.buffer, audio.sampleRate, settings, settings.noiseRangeStart,
                                 settings.noiseRangeEnd, reportProgress, &outcome.status, noiseBuffer, noise.sampleRate,
                                 &interrupt);
    else
        processed =
            engine.process (audio.buffer, audio.sampleRate, settings, settings.noiseRangeStart, settings.noiseRangeEnd,
                            reportProgress, &outcome.status, noiseBuffer, noise.sampleRate, &interrupt);
    outcome.processingSeconds = secondsSince (began);
    // Cancellation is checked before failure, so an interrupted file reads "interrupted".
    if (outcome.status.cancelled)
    {
        outcome.error = "interrupted";
        return;
    }
    if (! outcome.status.failure.empty())
    {
        outcome.error = outcome.status.failure;
        return;
    }
    outcome.noiseSource = noiseSourceName (outcome.status.noiseSourceUsed);

    const auto writeBegan = std::chrono::steady_clock::now();
    const auto saved =
        unblended ? writeWavFile (output, audio.buffer, audio.sampleRate, audio.numChannels, audio.bitDepth, numSamples)
                  : writeRenderedWavFile (output, audio.buffer, processed, options.dryWet, options.outputDb,
                                          audio.sampleRate, audio.bitDepth);
    outcome.writeSeconds = secondsSince (writeBegan);
    if (! saved)
    {
        outcome.error = "could not write " + quoted (output) + ": " + saved.reason;
        return;
    }
    // Only successful writes are recorded, so the path of a failed write does not block a later
    // input.
    written.push_back (output);
}

void BatchRun::report (const FileOutcome& outcome) const
{
    // One JSON object per line on standard output, with human text on standard error; the replace
    // handler substitutes invalid UTF-8, for example in a warning, instead of throwing.
    if (options.json)
        std::cout << jsonReport (outcome).dump (-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    if (! outcome.restored())
        std::fprintf (stderr, "orvalin-batch: %s: %s\n", outcome.input.c_str(), outcome.error.c_str());
    else if (! options.quiet)
        std::fprintf (stderr, "%s\n", summaryLine (outcome).c_str());
    // Warnings show only for restored files and are silenced by --quiet, though the JSON still
    // carries them.
    if (outcome.restored() && ! outcome.status.noiseWarning.empty() && ! options.quiet)
        std::fprintf (stderr, "orvalin-batch: %s: warning: %s\n", outcome.input.c_str(),
                      outcome.status.noiseWarning.c_str());
}

} // namespace qarn::offline::batch
