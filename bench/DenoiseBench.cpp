#include "dsp/AnalysisGrid.h"
#include "dsp/DeEsser.h"
#include "dsp/NoiseProfile.h"
#include "dsp/NoiseReduction.h"
#include "tests/support/SpeechLike.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace qarn::offline;

// One minute of speech-like audio at 48 kHz (voiced syllables, fricatives that
// the de-esser reduces, pauses, a steady noise floor), and the profile the
// automatic estimate learns from it. "xRealtime" is seconds of audio per second
// of CPU time on one core.

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 60.0;

const std::vector<float>& speech()
{
    static const auto samples = []
    {
        test::SpeechLikeOptions options;
        options.sampleRate = rate;
        options.seconds = seconds;
        options.seed = 3;
        return test::speechLike (options);
    }();
    return samples;
}

void reportRealTime (benchmark::State& state)
{
    state.counters["xRealtime"] =
        benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

static void BM_EstimateProfileByQuantile (benchmark::State& state)
{
    const auto& x = speech();
    const auto window = analysisWindow();
    for (auto _ : state)
        benchmark::DoNotOptimize (estimateProfileByQuantile (window, x.data(), (int) x.size(), {}));
    reportRealTime (state);
}
BENCHMARK (BM_EstimateProfileByQuantile)->Unit (benchmark::kMillisecond);

static void BM_ReduceNoise (benchmark::State& state)
{
    const auto& x = speech();
    const auto window = analysisWindow();
    const auto profile = estimateProfileByQuantile (window, x.data(), (int) x.size(), {});
    DenoiseSettings settings;
    settings.backwardInit = state.range (0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (reduceNoise (window, x.data(), (int) x.size(), profile, settings, {}));
    reportRealTime (state);
}
BENCHMARK (BM_ReduceNoise)->ArgName ("backwardInit")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

static void BM_DeEss (benchmark::State& state)
{
    const auto& x = speech();
    std::vector<float> work (x.size());
    int changed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        work = x;
        state.ResumeTiming();
        deEss (work.data(), (int) work.size(), rate, {});
        benchmark::ClobberMemory();
        changed = std::memcmp (work.data(), x.data(), x.size() * sizeof (float)) != 0;
    }
    state.counters["reduced"] = changed; // 1: the speech was de-essed, not passed through
    reportRealTime (state);
}
BENCHMARK (BM_DeEss)->Unit (benchmark::kMillisecond);
