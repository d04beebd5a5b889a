// Playback: A/B listening to the original and the result.

#include "OfflineMainComponent.h"

namespace qarn::offline
{

void OfflineMainComponent::publishSnapshot() {}
void OfflineMainComponent::ensureAudioReady() {}
void OfflineMainComponent::pruneRetiredSnapshots() {}
void OfflineMainComponent::refreshPlaybackDisplay() {}
void OfflineMainComponent::updateTimeLabel() {}
void OfflineMainComponent::updatePlaybackGains() {}
void OfflineMainComponent::stopPlaybackForNewInput() {}
void OfflineMainComponent::playClicked() {}
void OfflineMainComponent::seekTo (double) {}
void OfflineMainComponent::shutDownPlayback() {}

void OfflineMainComponent::listenToOriginal()
{
    listenProcessed = false;
    updateABColours();
}

void OfflineMainComponent::listenToProcessed()
{
    if (! hasProcessed)
        return;
    listenProcessed = true;
    updateABColours();
}

} // namespace qarn::offline
