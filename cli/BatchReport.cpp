/*
 * Builds, from one FileOutcome, the JSON report of an input and the one-line summary printed for a
 * restored file. jsonReport always names the input. For a failed input it stops at ok false and
 * the error. For a restored one it adds the format, the noise source, timings (with each chain
 * stage summed over the channels) and per-channel click and pop lists. Names and error texts pass
 * through escapedText, so bytes that are not UTF-8 still make a valid JSON string.
 */
#include "BatchReport.h"

#include "Utf8Text.h"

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
        // Clicks and pops stay null when the stage was off or the status has no entry for this
        // channel, so a reader can tell "not run" from "ran and found nothing" (an empty list).
        nlohmann::json entry { { "channel", c }, { "clicks", nullptr }, { "pops", nullptr } };
        // The status may hold fewer channel entries than the file has channels; this guard keeps
        // the index in range.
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

/** Sets `field` to the name, and `field`_escaped to true when it had to be escaped. */
void addName (nlohmann::json& report, const std::string& field, const std::string& name)
{
    bool escaped = false;
    report[field] = escapedText (name, escaped);
    // The _escaped key appears only when escaping happened, so a plain name adds no extra key.
    if (escaped)
        report[field + "_escaped"] = true;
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

// Zero processing time gives 0 instead of dividing by zero; 60 s of audio restored in 4 s gives
// 15.
double realTimeMultiple (const FileOutcome& o)
{
    return o.processingSeconds > 0.0 ? o.durationSeconds / o.processingSeconds : 0.0;
}
} // namespace

nlohmann::json jsonReport (const FileOutcome& o)
{
    nlohmann::json report;
    addName (report, "input", o.input);
    if (! o.restored())
    {
        // The error text is escaped the same way, but its flag is not written to the report.
        bool escaped = false;
        report["ok"] = false;
        report["error"] = escapedText (o.error, escaped);
        return report;
    }

    addName (report, "output", o.output);
    report["ok"] = true;
    report["sample_rate"] = o.sampleRate;
    report["channels"] = o.channels;
    report["duration_seconds"] = o.durationSeconds;
    report["noise_source"] = o.noiseSource;
    // An empty warning becomes JSON null rather than an empty string.
    report["noise_warning"] = o.status.noiseWarning.empty() ? nlohmann::json() : nlohmann::json (o.status.noiseWarning);
    report["noise_frames"] = o.status.noiseFrames;
    report["fallback"] = o.status.fallback;
    report["processing_seconds"] = o.processingSeconds;
    report["realtime_multiple"] = realTimeMultiple (o);
    report["analysis_reused"] = o.status.analysisReused;
    report["timings"] = timings (o);
    report["per_channel"] = perChannel (o);
    return report;
}

std::string summaryLine (const FileOutcome& o)
{
    // snprintf truncates only this numeric part to 255 characters; the paths are joined outside
    // the buffer, so long names are never cut.
    char text[256];
    std::snprintf (text, sizeof (text), " (%.2f s, %d ch, %.0f Hz) restored in %.2f s, %.1fx real time",
                   o.durationSeconds, o.channels, o.sampleRate, o.processingSeconds, realTimeMultiple (o));
    return o.input + " -> " + o.output + text;
}

} // namespace qarn::offline::batch
