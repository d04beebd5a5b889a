#include "SnapshotPublisher.h"

#include <algorithm>

namespace qarn::offline
{

SnapshotPublisher::SnapshotPublisher (BlendPlaybackSource& sourceToFeed,
                                      const AudioCallbackEpoch& callbackEpoch) noexcept
    : source (sourceToFeed),
      epoch (callbackEpoch)
{
}

SnapshotPublisher::~SnapshotPublisher() { source.exchangeMaterial (nullptr); }

void SnapshotPublisher::publish (std::shared_ptr<juce::AudioBuffer<float>> original,
                                 std::shared_ptr<juce::AudioBuffer<float>> processed, bool hasProcessed)
{
    auto snapshot = PlaybackSnapshot::make (std::move (original), std::move (processed), hasProcessed);
    if (currentSnapshot != nullptr)
        retiredSnapshots.reserve (retiredSnapshots.size() + 1); // a throw here leaves everything as it was

    source.exchangeMaterial (snapshot.get());
    // Read only after the exchange: a callback that could still see the old
    // pointer has entered by now, so it is counted in this tag.
    const auto tag = epoch.enteredCount();
    if (currentSnapshot != nullptr)
        retiredSnapshots.emplace_back (std::move (currentSnapshot), tag);
    currentSnapshot = std::move (snapshot);
    pruneRetiredSnapshots();
}

void SnapshotPublisher::pruneRetiredSnapshots()
{
    const auto completed = epoch.completedCount();
    std::erase_if (retiredSnapshots, [completed] (const auto& retired) { return retired.second <= completed; });
}

} // namespace qarn::offline
