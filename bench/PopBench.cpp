/*
 * Benchmarks the de-pop stage on one minute of synthetic speech with 36 inserted pops: detection
 * and repair together, then each on its own. damagedSpeech builds the clean and damaged signals
 * once, shares them across all three benchmarks, and keeps where each pop starts. After the
 * combined run, countMatches scores the last detection against those starts and runs detection on
 * the clean signal to count reports where no pop exists. Repair works in place, so every iteration
 * copies the damaged signal with timing paused.
 */
#include "dsp/PopDetection.h"
#include "dsp/PopRepair.h"
#include "tests/support/SpeechLike.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace qarn::offline;

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 60.0;
constexpr int insertedPops = 36;
// 80 ms at 48 kHz is 3840 samples. Matching treats every burst as this long, so a shorter burst is
// matched a little generously.
constexpr int longestPop = 3840; // addPops makes bursts of 40-80 ms

struct DamagedSpeech
{
    std::vector<float> clean, samples;
    std::vector<int> popStarts;
};

const DamagedSpeech& damagedSpeech()
{
    // A static local, built on the first call and kept for the whole process, so the signal is
    // generated once.
    static const DamagedSpeech d = []
    {
        test::SpeechLikeOptions options;
        options.sampleRate = rate;
        options.seconds = seconds;
        options.seed = 7;
        DamagedSpeech made;
        made.clean = test::speechLike (options);
        // The copy is taken before pops are added, so clean stays undamaged for the false-report
        // count.
        made.samples = made.clean;
        made.popStarts = test::addPops (made.samples, rate, insertedPops, 13);
        return made;
    }();
    return d;
}

// An inserted pop counts as found when a reported region overlaps its burst.
bool overlaps (const PopRecord& r, int popStart)
{
    // Both spans are half-open. A pop starting at sample 10000 matches a region starting at 13839
    // but not one starting at 13840.
    return r.start < popStart + longestPop && popStart < r.start + r.length;
}

void countMatches (const DamagedSpeech& d, const std::vector<PopRecord>& found, benchmark::State& state)
{
    int hits = 0;
    for (const int at : d.popStarts)
        hits += std::any_of (found.begin(), found.end(), [at] (const PopRecord& r) { return overlaps (r, at); });
    int elsewhere = 0;
    for (const auto& r : found)
        elsewhere += std::none_of (d.popStarts.begin(), d.popStarts.end(), [&r] (int at) { return overlaps (r, at); });
    // Any pop reported on clean speech is a false detection, so this count shows how often the
    // detector fires on undamaged voice.
    const auto onClean = detectPops (d.clean.data(), (int) d.clean.size(), rate, PopSettings {});
    state.counters["inserted"] = (double) d.popStarts.size();
    state.counters["found"] = hits;
    state.counters["elsewhere"] = elsewhere;
    state.counters["onCleanSpeech"] = (double) onClean.size();
}

void reportRealtime (benchmark::State& state)
{
    state.counters["xRealtime"] =
        benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

// The whole de-pop stage as the channel chain runs it: detection, then repair
// in place. "xRealtime" is seconds of audio per second of CPU time on one core.
static void BM_DepopSpeech (benchmark::State& state)
{
    const auto& damaged = damagedSpeech();
    const PopSettings settings;
    std::vector<float> work;
    std::vector<PopRecord> found;
    for (auto _ : state)
    {
        // Copying the damaged signal back is kept out of the timing, since repair overwrote it in
        // the previous iteration.
        state.PauseTiming();
        work = damaged.samples;
        state.ResumeTiming();
        found = detectPops (work.data(), (int) work.size(), rate, settings);
        benchmark::DoNotOptimize (repairPops (work.data(), (int) work.size(), rate, found, settings));
    }
    // Scores the detection from the final iteration.
    countMatches (damaged, found, state);
    reportRealtime (state);
}
BENCHMARK (BM_DepopSpeech)->Unit (benchmark::kMillisecond);

static void BM_DetectPopsSpeech (benchmark::State& state)
{
    const auto& damaged = damagedSpeech();
    for (auto _ : state)
        benchmark::DoNotOptimize (
            detectPops (damaged.samples.data(), (int) damaged.samples.size(), rate, PopSettings {}));
    reportRealtime (state);
}
BENCHMARK (BM_DetectPopsSpeech)->Unit (benchmark::kMillisecond);

static void BM_RepairPopsSpeech (benchmark::State& state)
{
    const auto& damaged = damagedSpeech();
    // Detection runs once outside the loop, so only repair is timed.
    const auto found = detectPops (damaged.samples.data(), (int) damaged.samples.size(), rate, PopSettings {});
    std::vector<float> work;
    for (auto _ : state)
    {
        state.PauseTiming();
        work = damaged.samples;
        state.ResumeTiming();
        benchmark::DoNotOptimize (repairPops (work.data(), (int) work.size(), rate, found, PopSettings {}));
    }
    reportRealtime (state);
}
BENCHMARK (BM_RepairPopsSpeech)->Unit (benchmark::kMillisecond);
