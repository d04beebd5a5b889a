// SAVE: the blend the user hears under PROCESSED, written as a WAV file at the
// input's rate, channel count and (where a WAV can hold it) bit depth.

#include "OfflineMainComponent.h"

#include "engine/WavExport.h"

namespace qarn::offline
{

void OfflineMainComponent::chooseSaveFile()
{
    if (! hasProcessed)
        return;

    chooser = std::make_unique<juce::FileChooser> ("Save denoised WAV", defaultOutputFile (loadedFile), "*.wav", true,
                                                   false, nullptr);
    // The dialog itself asks before an existing file is replaced.
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& fc) { saveFileChosen (fc.getResult()); });
}

void OfflineMainComponent::saveFileChosen (const juce::File& file)
{
    if (file == juce::File() || ! hasProcessed || originalBuffer == nullptr || processedBuffer == nullptr)
        return;

    const auto written = writeRenderedWavFile (file, *originalBuffer, *processedBuffer, dryWetKnob.getValue(),
                                               outputKnob.getValue(), sampleRate, inputBitDepth);
    if (written)
        showMessage ("Saved: " + file.getFileName(), false);
    else
        showMessage ("Save failed: " + file.getFileName() + " (" + juce::String (written.reason) + ")", true);
}

} // namespace qarn::offline
