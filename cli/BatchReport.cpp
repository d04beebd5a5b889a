#include "BatchReport.h"

#include <cstdio>

namespace qarn::offline::batch
{
namespace
{
template <typename Record>
nlohmann::json detections (const std::vector<Record>& records, int changed)
{
    auto list = nlohmann::json::array();
    for (const auto& r : records)
        list.push_back (
            { { "start", r.start }, { "length", r.length }, { "seconds", r.start / RestorationEngine::internalRate } });
    return { { "detected", list }, { "repaired", changed } };
}

nlohmann::json perChannel (const FileOutcome& o)
{
    auto channels = nlohmann::json::array();
    for (int c = 0; c < o.channels; ++c)
    {
        nlohmann::json entry { { "channel", c }, { "clicks", nullptr }, { "pops", nullptr } };
        if (static_cast<size_t> (c) < o.status.channels.size())
        {
            const auto& r = o.status.channels[static_cast<size_t> (c)];
            if (o.declickEnabled)
                entry["clicks"] = detections (r.clicks, r.clicksRepaired);
            if (o.depopEnabled)
                entry["pops"] = detections (r.pops, r.popsRepaired);
        }
        channels.push_back (entry);
    }
    return channels;
}

/** Seconds per stage: load and write on the main thread, the chain's stages
    summed over channels (so with channels in parallel they add up to more
    than the wall clock). */
nlohmann::json timings (const FileOutcome& o)
{
    StageSeconds sum;
    for (const auto& channel : o.status.channels)
    {
        sum.resample += channel.seconds.resample;
        sum.declick += channel.seconds.declick;
        sum.depop += channel.seconds.depop;
        sum.denoise += channel.seconds.denoise;
        sum.deess += channel.seconds.deess;
    }
    return { { "load", o.loadSeconds },  { "resample", sum.resample }, { "declick", sum.declick },
             { "depop", sum.depop },     { "denoise", sum.denoise },   { "deess", sum.deess },
             { "write", o.writeSeconds } };
}

double realTimeMultiple (const FileOutcome& o)
{
    return o.processingSeconds > 0.0 ? o.durationSeconds / o.processingSeconds : 0.0;
}
} // namespace

nlohmann::json jsonReport (const FileOutcome& o)
{
    if (! o.restored())
        return { { "input", o.input }, { "ok", false }, { "error", o.error } };

    return { { "input", o.input },
             { "output", o.output },
             { "ok", true },
             { "sample_rate", o.sampleRate },
             { "channels", o.channels },
             { "duration_seconds", o.durationSeconds },
             { "noise_source", o.noiseSource },
             { "noise_frames", o.status.noiseFrames },
             { "fallback", o.status.fallback },
             { "processing_seconds", o.processingSeconds },
             { "realtime_multiple", realTimeMultiple (o) },
             { "analysis_reused", o.status.analysisReused },
             { "timings", timings (o) },
             { "per_channel", perChannel (o) } };
}

std::string summaryLine (const FileOutcome& o)
{
    char text[256];
    std::snprintf (text, sizeof (text), " (%.2f s, %d ch, %.0f Hz) restored in %.2f s, %.1fx real time",
                   o.durationSeconds, o.channels, o.sampleRate, o.processingSeconds, realTimeMultiple (o));
    return o.input + " -> " + o.output + text;
}

} // namespace qarn::offline::batch
