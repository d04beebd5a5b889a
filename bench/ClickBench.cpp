#include "dsp/ClickDetection.h"
#include "dsp/ClickRepair.h"
#include "tests/support/SpeechLike.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace qarn::offline;

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 60.0;
constexpr int insertedClicks = 40;

struct DamagedSpeech
{
    std::vector<float> samples;
    std::vector<int> clickStarts;
};

// Pauses hold a -54 dBFS noise floor, or with `silentPauses` exact zeros (as
// in edited recordings), which must not slow the filters down.
DamagedSpeech makeDamagedSpeech (bool silentPauses)
{
    test::SpeechLikeOptions options;
    options.sampleRate = rate;
    options.seconds = seconds;
    options.seed = 7;
    options.noiseRms = silentPauses ? 0.0f : 0.002f;
    DamagedSpeech d { test::speechLike (options), {} };
    d.clickStarts = test::addClicks (d.samples, insertedClicks, 11);
    return d;
}

// An inserted click (at most 3 samples wide) counts as found when a reported
// region covers its first sample.
bool covers (const ClickRecord& r, int sample) { return sample >= r.start && sample < r.start + r.length; }

void countMatches (const DamagedSpeech& d, const std::vector<ClickRecord>& found, benchmark::State& state)
{
    int hits = 0;
    for (const int at : d.clickStarts)
        hits += std::any_of (found.begin(), found.end(), [at] (const ClickRecord& r) { return covers (r, at); });
    int elsewhere = 0;
    for (const auto& r : found)
        elsewhere +=
            std::none_of (d.clickStarts.begin(), d.clickStarts.end(), [&r] (int at) { return covers (r, at); });
    state.counters["inserted"] = (double) d.clickStarts.size();
    state.counters["found"] = hits;
    state.counters["elsewhere"] = elsewhere;
}
} // namespace

// Whole de-click stage as the channel chain runs it: detection, then repair in
// place. "xRealtime" is seconds of audio per second of CPU time on one core.
static void BM_DeclickSpeech (benchmark::State& state)
{
    const auto damaged = makeDamagedSpeech (state.range (0) != 0);
    const ClickSettings settings;
    std::vector<float> work;
    std::vector<ClickRecord> found;
    for (auto _ : state)
    {
        state.PauseTiming();
        work = damaged.samples;
        state.ResumeTiming();
        found = detectClicks (work.data(), (int) work.size(), rate, settings);
        benchmark::DoNotOptimize (repairClicks (work.data(), (int) work.size(), found, rate, settings));
    }
    countMatches (damaged, found, state);
    state.counters["xRealtime"] =
        benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_DeclickSpeech)->ArgName ("silentPauses")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

static void BM_DetectClicksSpeech (benchmark::State& state)
{
    const auto damaged = makeDamagedSpeech (state.range (0) != 0);
    const ClickSettings settings;
    for (auto _ : state)
        benchmark::DoNotOptimize (detectClicks (damaged.samples.data(), (int) damaged.samples.size(), rate, settings));
    state.counters["xRealtime"] =
        benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_DetectClicksSpeech)->ArgName ("silentPauses")->Arg (0)->Unit (benchmark::kMillisecond);
