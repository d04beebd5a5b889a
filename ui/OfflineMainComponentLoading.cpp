// Loading an input file: the open dialog, drag and drop, the read (in the
// background when it is slow), and what a new input resets.

#include "OfflineMainComponent.h"
#include "OfflineMainComponentThreads.h"

#include "Palette.h"

namespace qarn::offline
{

namespace
{
const char* const openPatterns = "*.wav;*.mp3;*.flac;*.aif;*.aiff;*.ogg";

bool hasAudioExtension (const juce::String& path)
{
    for (auto* extension : { ".wav", ".mp3", ".flac", ".aif", ".aiff", ".ogg" })
        if (path.endsWithIgnoreCase (extension))
            return true;
    return false;
}
} // namespace

void OfflineMainComponent::setAudioReader (AudioReader reader) { readAudio = std::move (reader); }

void OfflineMainComponent::chooseInputFile()
{
    chooser =
        std::make_unique<juce::FileChooser> ("Open an audio file", juce::File(), openPatterns, true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) { inputFileChosen (fc.getResult()); });
}

void OfflineMainComponent::inputFileChosen (const juce::File& file)
{
    if (file != juce::File())
        loadFile (file);
}

bool OfflineMainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (hasAudioExtension (path))
            return true;
    return false;
}

void OfflineMainComponent::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& path : files)
        if (hasAudioExtension (path))
        {
            loadFile (juce::File (path));
            return;
        }
}

void OfflineMainComponent::loadFile (const juce::File& file)
{
    // While a job runs it reads the input without a lock, so the input stays.
    if (isBusy())
        return;

    loadJob = std::make_unique<LoadJob> (file, readAudio);
    loadJob->startThread();

    // Most files are read well within the wait: they load as if read right
    // here, with no flicker of a busy state.
    if (loadJob->waitForThreadToExit (loadWaitMs))
    {
        collectFinishedLoad();
        return;
    }

    // A long read goes on in the background, shown like a running job.
    progressValue = -1.0; // JUCE's moving bar: a read has no fraction to show
    progressBar.setVisible (true);
    setProcessingState (true);
    showMessage ("Loading...", false);
    if (! isTimerRunning())
        startTimerHz (30);
}

void OfflineMainComponent::collectFinishedLoad()
{
    if (loadJob == nullptr || ! loadJob->finished)
        return;

    auto job = std::move (loadJob);
    job->waitForThreadToExit (-1);

    // Leave the busy state a background load put the screen in.
    if (progressBar.isVisible() && worker == nullptr)
    {
        progressBar.setVisible (false);
        progressValue = 0.0;
        setProcessingState (false);
        processButton.setEnabled (originalBuffer != nullptr);
        saveButton.setEnabled (hasProcessed);
    }

    finishLoading (job->file, job->result);
}

void OfflineMainComponent::finishLoading (const juce::File& file, AudioLoadResult& result)
{
    if (! result.succeeded())
    {
        // The earlier input, its result and the whole screen stay as they were.
        showMessage ("Cannot open: " + file.getFileName() + " (" + result.error + ")", true);
        return;
    }

    auto& audio = result.audio;
    sampleRate = audio.sampleRate;
    inputBitDepth = audio.bitDepth > 0 ? audio.bitDepth : 24;

    originalBuffer = std::make_shared<juce::AudioBuffer<float>> (std::move (audio.buffer));
    loadedFile = file;

    // Nothing of the previous input survives: its result, a result still
    // pending, and the analysis cached for it.
    processedBuffer = nullptr;
    pendingResult = nullptr;
    ++sourceGeneration;
    engine.clearCache();
    hasProcessed = false;
    listenProcessed = false;

    waveform.setAudio (*originalBuffer, sampleRate);
    waveform.playheadSeconds = 0.0;
    waveform.repaint();
    startPlaybackOfNewInput();

    processButton.setEnabled (true);
    playButton.setEnabled (true);
    saveButton.setEnabled (false);
    processedButton.setEnabled (false);
    updateABColours();

    refreshNoiseStatus();
    updateTimeLabel();

    const auto numChannels = originalBuffer->getNumChannels();
    const auto numSamples = originalBuffer->getNumSamples();
    fileLabel.setText (file.getFileName() + "   " + juce::String (sampleRate, 0) + " Hz  "
                           + juce::String (inputBitDepth) + " bit  " + juce::String (numChannels) + " ch  "
                           + juce::String (numSamples / juce::jmax (sampleRate, 1.0), 2) + " s",
                       juce::dontSendNotification);
    fileLabel.setColour (juce::Label::textColourId, palette::secondaryText);

    showMessage ("Loaded. Drag a noise region if you like, then PROCESS.", false);
}

} // namespace qarn::offline
