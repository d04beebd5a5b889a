#include "dsp/ClickDetection.h"
#include "dsp/ClickRepair.h"
#include "tests/support/SpeechLike.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

using namespace qarn::offline;

// Every allocation of this program is counted, so that a benchmark can report
// the most heap its code held at once: what a long channel costs beyond its
// own samples.
namespace
{
std::atomic<long long> heapInUse { 0 }, heapPeak { 0 };
} // namespace

void* operator new (std::size_t size)
{
    void* p = std::malloc (size > 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    const long long now = heapInUse += (long long) malloc_usable_size (p);
    for (long long peak = heapPeak.load(); now > peak && ! heapPeak.compare_exchange_weak (peak, now);)
    {
    }
    return p;
}

void operator delete (void* p) noexcept
{
    if (p == nullptr)
        return;
    heapInUse -= (long long) malloc_usable_size (p);
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept { operator delete (p); }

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

// The most heap that detection and repair hold at once beyond the channel, in
// bytes per sample, on 1 and 10 minutes of speech with clicks. The working
// memory is meant to stay a small fraction of a sample's own 4 bytes, so that
// hours-long channels fit.
static void BM_DeclickHeapPeak (benchmark::State& state)
{
    test::SpeechLikeOptions options;
    options.sampleRate = rate;
    options.seconds = 60.0 * (double) state.range (0);
    options.seed = 7;
    auto samples = test::speechLike (options);
    test::addClicks (samples, insertedClicks * (int) state.range (0), 11);
    const ClickSettings settings;
    long long held = 0;
    for (auto _ : state)
    {
        const long long before = heapInUse.load();
        heapPeak = before;
        auto found = detectClicks (samples.data(), (int) samples.size(), rate, settings);
        benchmark::DoNotOptimize (repairClicks (samples.data(), (int) samples.size(), found, rate, settings));
        held = std::max (held, heapPeak.load() - before);
    }
    state.counters["peakBytesPerSample"] = (double) held / (double) samples.size();
    state.counters["peakMB"] = (double) held / 1e6;
}
BENCHMARK (BM_DeclickHeapPeak)->ArgName ("minutes")->Arg (1)->Arg (10)->Iterations (1)->Unit (benchmark::kMillisecond);
