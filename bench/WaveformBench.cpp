#include "ui/WaveformView.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace qarn::offline;

// The waveform view with a long stereo 44.1 kHz file: loading (the mixdown and
// its min/max summary, on the message thread) and a full repaint at the main
// screen's waveform size (peak rebuild plus painting), zoomed fully out, to ten
// seconds and fully in. A repaint without the rebuild is what the playhead's
// timer and a selection drag cost.

namespace
{
constexpr double rate = 44100.0;
constexpr int viewWidth = 1068, viewHeight = 204;

// One file at a time is kept (two hours of stereo are 2.5 GB), with a view that
// has loaded it; the benchmarks are registered so that each length is made once.
struct LoadedFile
{
    int minutes = 0;
    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    std::unique_ptr<WaveformView> view;
};

LoadedFile kept;

LoadedFile& loadedFile (int minutes)
{
    if (kept.minutes != minutes)
    {
        kept = {};
        const auto numSamples = (int) (minutes * 60.0 * rate);
        kept.buffer = std::make_unique<juce::AudioBuffer<float>> (2, numSamples);
        // Noise under a slow swell, different on each channel.
        std::uint32_t state = 12345u;
        for (int ch = 0; ch < 2; ++ch)
        {
            float* samples = kept.buffer->getWritePointer (ch);
            for (int k = 0; k < numSamples; ++k)
            {
                state = state * 1664525u + 1013904223u;
                const float noise = (float) (state >> 8) * (1.0f / 8388608.0f) - 1.0f;
                const float swell = 0.2f + 0.7f * (float) ((k / 100000) % 8) / 8.0f;
                samples[k] = noise * swell;
            }
        }
        kept.view = std::make_unique<WaveformView>();
        kept.view->setBounds (0, 0, viewWidth, viewHeight);
        kept.view->setAudio (*kept.buffer, rate);
        kept.minutes = minutes;
    }
    return kept;
}

juce::MouseEvent mouseAt (WaveformView& view, float x)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> position { x, 100.0f };
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &view, &view, now, position, now, 1, false);
}

// Zooms out fully, then in around the middle until at most `samples` show.
void zoomTo (WaveformView& view, double samples)
{
    const auto middle = mouseAt (view, viewWidth * 0.5f);
    while (view.getViewLength() < view.numSamples)
        view.mouseWheelMove (middle, { 0.0f, -1.0f, false, false, false });
    while (view.getViewLength() > samples && view.getViewLength() > 128.0)
        view.mouseWheelMove (middle, { 0.0f, 1.0f, false, false, false });
}

void setAudio (benchmark::State& state, int minutes)
{
    auto& file = loadedFile (minutes);
    for (auto _ : state)
        file.view->setAudio (*file.buffer, rate);
    state.counters["samples_per_s"] =
        benchmark::Counter ((double) file.buffer->getNumSamples(), benchmark::Counter::kIsIterationInvariantRate);
}

// The first file a view shows: its mono signal and summary are allocated too.
void setAudioOnANewView (benchmark::State& state, int minutes)
{
    const auto& buffer = *loadedFile (minutes).buffer;
    for (auto _ : state)
    {
        WaveformView view;
        view.setAudio (buffer, rate);
    }
}

// The summary on its own, built from a finished mixdown: what mixing and
// summarising in one pass saves.
void summaryAfterwards (benchmark::State& state, int minutes)
{
    const auto& buffer = *loadedFile (minutes).buffer;
    MonoSignal mono;
    MinMaxSummary summary;
    mixDownToMono (buffer, mono, summary);
    for (auto _ : state)
        summary.build (mono.data(), (int) mono.size());
    state.counters["summary_share_of_mono"] = (double) summary.memoryBytes() / (double) (mono.size() * sizeof (float));
}

// `rebuild`: the view changed, so the columns are recomputed before painting.
void repaint (benchmark::State& state, int minutes, double visibleSamples, bool rebuild)
{
    auto& view = *loadedFile (minutes).view;
    zoomTo (view, visibleSamples);
    view.playheadSeconds = view.getViewStart() / rate + 0.3 * view.getViewLength() / rate;
    view.hasSelection = true;
    view.selectionStart = view.getViewStart() / rate;
    view.selectionEnd = view.selectionStart + 0.5 * view.getViewLength() / rate;

    juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true);
    for (auto _ : state)
    {
        if (rebuild)
            view.resized(); // what a zoom, scroll or resize leaves behind
        juce::Graphics g (image);
        view.paint (g);
        benchmark::ClobberMemory();
    }
    state.counters["visible_samples"] = view.getViewLength();
}

void registerBenchmarks()
{
    struct Zoom
    {
        const char* name;
        double samples;
    };
    const Zoom zooms[] = { { "whole_file", 1.0e12 }, { "10_s", 10.0 * rate }, { "128_samples", 128.0 } };
    // Each length once, in turn: two hours of stereo take 2.5 GB.
    for (const int minutes : { 10, 120 })
    {
        const auto length = juce::String ("/") + juce::String (minutes) + "_min";
        benchmark::RegisterBenchmark (("setAudio" + length).toRawUTF8(), setAudio, minutes)
            ->Unit (benchmark::kMillisecond)
            ->MinTime (2.0);
        benchmark::RegisterBenchmark (("setAudioOnANewView" + length).toRawUTF8(), setAudioOnANewView, minutes)
            ->Unit (benchmark::kMillisecond)
            ->MinTime (2.0);
        benchmark::RegisterBenchmark (("summaryAfterwards" + length).toRawUTF8(), summaryAfterwards, minutes)
            ->Unit (benchmark::kMillisecond)
            ->MinTime (2.0);
        for (const auto& zoom : zooms)
            for (const bool rebuild : { true, false })
                benchmark::RegisterBenchmark (
                    (juce::String (rebuild ? "fullRepaint" : "repaintWithoutRebuild") + length + "/" + zoom.name)
                        .toRawUTF8(),
                    repaint, minutes, zoom.samples, rebuild)
                    ->Unit (benchmark::kMillisecond)
                    ->MinTime (1.0);
    }
}
} // namespace

// JUCE is started and stopped around the run, with the view gone before it stops.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceGui;
    registerBenchmarks();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kept = {};
    return 0;
}
