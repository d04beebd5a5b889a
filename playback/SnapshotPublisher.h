#pragma once

#include "playback/AudioCallbackEpoch.h"
#include "playback/BlendPlaybackSource.h"
#include "playback/PlaybackSnapshot.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Hands new snapshots to the source and frees the replaced ones only once no
// audio callback can still be reading them: a snapshot replaced when the
// callback counter had entered e calls is freed when e calls have completed.
// Everything here runs on the message thread.

namespace qarn::offline
{

class SnapshotPublisher
{
public:
    /** [message thread] Publishes into `source`, retiring by `epoch`'s counts;
        both must outlive this object. No allocation. */
    SnapshotPublisher (BlendPlaybackSource& source, const AudioCallbackEpoch& epoch) noexcept;

    /** [message thread] Detaches the current snapshot from the source and
        frees every snapshot. Only safe once no callback can run any more (the
        callback removed from the device, or never added). */
    ~SnapshotPublisher();

    /** [message thread] Publishes a snapshot of `original` and, when
        `hasProcessed` is set, of `processed`; the one it replaces is retired,
        then the retired ones are pruned. Allocates the snapshot (and may grow
        the retired list). */
    void publish (std::shared_ptr<juce::AudioBuffer<float>> original,
                  std::shared_ptr<juce::AudioBuffer<float>> processed, bool hasProcessed);

    /** [message thread] Frees every retired snapshot that no callback can
        still read, keeping the rest in order. Frees; no allocation. */
    void pruneRetiredSnapshots();

    /** [message thread] What the source plays now (null before the first
        publication). No allocation. */
    const PlaybackSnapshot* current() const noexcept { return currentSnapshot.get(); }
    /** [message thread] How many replaced snapshots still wait. No allocation. */
    size_t retiredCount() const noexcept { return retiredSnapshots.size(); }

private:
    BlendPlaybackSource& source;
    const AudioCallbackEpoch& epoch;
    std::unique_ptr<const PlaybackSnapshot> currentSnapshot;
    std::vector<std::pair<std::unique_ptr<const PlaybackSnapshot>, std::uint64_t>> retiredSnapshots;
};

} // namespace qarn::offline
