// Processing jobs: PROCESS, re-processing when a setting changes after a
// result exists, the worker thread, and the timer that collects its outcome.

#include "OfflineMainComponent.h"
#include "OfflineMainComponentThreads.h"

#include "Palette.h"

#include <cstdio>
#include <cstdlib>

namespace qarn::offline
{

void OfflineMainComponent::Worker::run()
{
    JobStatus status;
    const auto* noise = owner.hasNoiseFile ? &owner.noiseFileAudio : nullptr;
    auto result = owner.engine.process (
        *owner.originalBuffer, owner.sampleRate, settings, settings.noiseRangeStart, settings.noiseRangeEnd,
        [this] (float fraction) { owner.progressFraction = fraction; }, &status, noise, owner.noiseFileRate,
        &owner.cancelRequested);

    owner.jobCancelled = status.cancelled;
    owner.jobFailure = status.failure;
    if (! status.cancelled && status.failure.empty())
    {
        owner.pendingResult = std::make_unique<juce::AudioBuffer<float>> (std::move (result));
        owner.resultNoiseFrames = status.noiseFrames;
        owner.resultFallback = status.fallback;
        owner.resultNoiseWarning = status.noiseWarning;
    }
    owner.jobFinished = true; // last: the timer takes everything above once it sees this
}

SettingsStamp OfflineMainComponent::currentStamp() const
{
    return { makeFingerprint (currentSettings()), sourceGeneration };
}

void OfflineMainComponent::startProcessing()
{
    if (originalBuffer == nullptr || originalBuffer->getNumSamples() == 0 || loadJob != nullptr)
        return;

    if (worker != nullptr)
    {
        // The running job stops at its next check; the timer then starts the
        // new one with the settings of that moment.
        restartPending = true;
        cancelRequested = true;
        return;
    }

    restartPending = false;
    cancelRequested = false;

    const auto settings = currentSettings();
    jobStamp = { makeFingerprint (settings), sourceGeneration };

    progressFraction = 0.0f;
    jobFinished = false;
    progressValue = 0.0;
    progressBar.setVisible (true);

    setProcessingState (true);
    showMessage ("Processing...", false);

    worker = std::make_unique<Worker> (*this, settings);
    worker->startThread();
    startTimerHz (30);
}

void OfflineMainComponent::settingsChanged()
{
    // Before the first result a change waits for PROCESS.
    if (! hasProcessed && worker == nullptr)
        return;
    if (loadJob != nullptr)
        return; // the new input resets everything anyway

    const auto stamp = currentStamp();
    if (stamp == (worker != nullptr ? jobStamp : resultStamp))
    {
        // Back at the running job's settings: a restart asked for is withdrawn,
        // unless the job has already been told to stop.
        if (! cancelRequested)
            restartPending = false;
        return;
    }
    startProcessing();
}

void OfflineMainComponent::timerCallback()
{
    pruneRetiredSnapshots();

    if (loadJob != nullptr)
        collectFinishedLoad();

    if (worker != nullptr)
    {
        progressValue = progressFraction.load();
        progressBar.repaint();
        if (jobFinished)
            collectFinishedJob();
    }

    refreshPlaybackDisplay();
}

void OfflineMainComponent::collectFinishedJob()
{
    worker->stopThread (2000);
    worker = nullptr;

    const bool cancelled = jobCancelled;
    jobCancelled = false;
    cancelRequested = false;
    const auto failure = std::move (jobFailure);
    jobFailure.clear();

    if (clearCacheAfterJob)
    {
        // The noise source changed while the job ran; its analysis is stale.
        engine.clearCache();
        clearCacheAfterJob = false;
    }

    if (! cancelled && failure.empty())
    {
        resultStamp = jobStamp;
        saveButton.setEnabled (true);
        processedBuffer = std::shared_ptr<juce::AudioBuffer<float>> (std::move (pendingResult));
        hasProcessed = true;
        processedButton.setEnabled (true);
        publishSnapshot();
        listenToProcessed();
        // A region too short to learn from falls back to the automatic
        // estimate; the user hears of it here.
        auto done = "Done. Play to A/B against the original. (noise frames: " + juce::String (resultNoiseFrames)
                    + (resultFallback ? ", fallback)" : ")");
        if (! resultNoiseWarning.empty())
            done << " - " << juce::String (resultNoiseWarning);
        showMessage (done, false);
    }
    else
    {
        pendingResult = nullptr;
        // A job that failed leaves the earlier result as it was: still heard,
        // still savable.
        if (! failure.empty())
            showMessage ("Processing failed: " + juce::String (failure), true);
    }

    if (restartPending)
    {
        startProcessing();
        return;
    }

    progressBar.setVisible (false);
    setProcessingState (false);
    saveButton.setEnabled (hasProcessed);
}

void OfflineMainComponent::setProcessingState (bool processing)
{
    for (auto* control : std::initializer_list<juce::Component*> {
             &processButton, &openButton, &noiseFileButton, &clearButton, &deClickToggle, &dePopToggle, &deEssToggle,
             &naturalButton, &standardButton, &strongButton })
        control->setEnabled (! processing);

    if (processing)
        saveButton.setEnabled (false);
}

void OfflineMainComponent::showMessage (const juce::String& text, bool isError)
{
    messageLabel.setText (text, juce::dontSendNotification);
    messageLabel.setTooltip (text);
    messageLabel.setColour (juce::Label::textColourId, isError ? palette::errorText : palette::secondaryText);

    // Scripts that drive the window (its end-to-end test) follow it here.
    if (std::getenv ("ORVALIN_LOG_STATUS") != nullptr)
        std::fprintf (stderr, "status: %s\n", text.toRawUTF8());
}

} // namespace qarn::offline
