// The noise source: a noise print file, a region dragged on the waveform, or
// the automatic estimate, in that order of precedence, and the line that names
// the one the next job will use.

#include "OfflineMainComponent.h"

#include "dsp/AnalysisGrid.h"

namespace qarn::offline
{

bool OfflineMainComponent::readNoisePrint (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
{
    auto loaded = loadAudioFile (file);
    if (! loaded.succeeded())
        return false;

    // A print shorter than one analysis frame at the working rate teaches the
    // noise reduction nothing; refusing it says so, where accepting it would
    // quietly reduce almost nothing.
    const auto& audio = loaded.audio;
    const double framesWorth = audio.buffer.getNumSamples() * RestorationEngine::internalRate / audio.sampleRate;
    if (framesWorth < (double) analysis::frameLength)
        return false;

    buffer = std::move (loaded.audio.buffer);
    rate = audio.sampleRate;
    return true;
}

void OfflineMainComponent::chooseNoiseFile()
{
    chooser = std::make_unique<juce::FileChooser> ("Choose a noise-only file", juce::File(),
                                                   "*.wav;*.mp3;*.flac;*.aif;*.aiff;*.ogg", true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc) { noiseFileChosen (fc.getResult()); });
}

void OfflineMainComponent::noiseFileChosen (const juce::File& file)
{
    // A dialog opened before a job started may close while it runs; the job
    // reads the noise print without a lock, so it stays.
    if (file == juce::File() || isBusy())
        return;

    ++sourceGeneration;
    engine.clearCache();

    if (! readNoisePrint (file, noiseFileAudio, noiseFileRate))
    {
        showMessage ("Cannot read noise file: " + file.getFileName(), true);
        return;
    }

    hasNoiseFile = true;
    noiseFileName = file.getFileName();
    refreshNoiseStatus();
    showMessage ("Noise print loaded: " + file.getFileName(), false);
}

void OfflineMainComponent::clearNoiseSource()
{
    if (isBusy())
        return;

    waveform.hasSelection = false;
    waveform.selectionStart = 0.0;
    waveform.selectionEnd = 0.0;
    waveform.repaint();
    if (waveform.onSelectionChanged)
        waveform.onSelectionChanged(); // the noise line and the generation follow

    hasNoiseFile = false;
    noiseFileAudio.setSize (0, 0);
    noiseFileName = {};
    ++sourceGeneration;
    engine.clearCache();
    refreshNoiseStatus();
}

void OfflineMainComponent::noiseSelectionChanged()
{
    ++sourceGeneration;
    // The waveform stays live while a job runs, but the job owns the cache
    // until it ends: it is cleared then instead.
    if (worker != nullptr)
        clearCacheAfterJob = true;
    else
        engine.clearCache();
    refreshNoiseStatus();
}

void OfflineMainComponent::refreshNoiseStatus()
{
    juce::String text;
    if (hasNoiseFile)
        text = "Noise: file \"" + noiseFileName + "\"";
    else if (waveform.hasValidSelection())
    {
        const auto a = waveform.selectionStart, b = waveform.selectionEnd;
        text = "Noise: selection " + juce::String (juce::jmin (a, b), 2) + "s - " + juce::String (juce::jmax (a, b), 2)
               + "s";
    }
    else
        text = "Noise: auto (whole file) - drag a noise-only region, or load a Noise File";
    noiseLabel.setText (text, juce::dontSendNotification);
}

} // namespace qarn::offline
