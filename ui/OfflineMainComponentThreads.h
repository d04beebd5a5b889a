#pragma once

// The two background threads of the main screen: the processing job and the
// read of a long input file. Each writes its outcome first and sets its
// finished flag last; the main screen's timer reads the outcome only after it
// has seen the flag.

#include "OfflineMainComponent.h"

#include <atomic>
#include <new>

namespace qarn::offline
{

/** Runs one job ("qarn-offline-dsp") and publishes the outcome to the owner. */
class OfflineMainComponent::Worker : public juce::Thread
{
public:
    Worker (OfflineMainComponent& ownerToReport, const RestorationSettings& jobSettings)
        : juce::Thread ("qarn-offline-dsp"),
          owner (ownerToReport),
          settings (jobSettings)
    {
    }

    /** [worker thread] Runs the engine; sets the owner's jobFinished last. */
    void run() override;

private:
    OfflineMainComponent& owner;
    const RestorationSettings settings;
};

/** Reads one file on its own thread, so that a long file does not freeze the
    window. The outcome is written before `finished` is set and read by the
    message thread only after it has seen it. */
class OfflineMainComponent::LoadJob : public juce::Thread
{
public:
    LoadJob (juce::File fileToRead, AudioReader reader)
        : juce::Thread ("qarn-offline-load"),
          file (std::move (fileToRead)),
          read (std::move (reader))
    {
    }

    ~LoadJob() override { waitForThreadToExit (-1); }

    /** [load thread] Reads the file; sets `finished` last. */
    void run() override
    {
        try
        {
            result = read (file);
        }
        catch (const std::bad_alloc&)
        {
            result = {};
            result.error = "not enough memory to load the file";
        }
        catch (...)
        {
            result = {};
            result.error = "the file could not be read";
        }
        finished = true;
    }

    const juce::File file;
    AudioLoadResult result;
    std::atomic<bool> finished { false };

private:
    AudioReader read;
};

} // namespace qarn::offline
