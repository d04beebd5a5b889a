#include "engine/Resampling.h"
#include "tests/support/SpeechLike.h"

#include <benchmark/benchmark.h>

using namespace qarn::offline;

// One minute of mono voice taken to the internal rate and back, as the channel
// chain does for every 44.1 kHz channel. "audio_s_per_s" is the multiple of
// real time on one core.
static void resample44kTo48kAndBack (benchmark::State& state)
{
    constexpr double seconds = 60.0;
    test::SpeechLikeOptions options;
    options.sampleRate = 44100.0;
    options.seconds = seconds;
    const auto input = test::speechLike (options);

    for (auto _ : state)
    {
        const auto internal = resample (input, 44100.0, 48000.0);
        auto back = resample (internal, 48000.0, 44100.0);
        benchmark::DoNotOptimize (back.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (resample44kTo48kAndBack)->Unit (benchmark::kMillisecond)->MinTime (2.0);
