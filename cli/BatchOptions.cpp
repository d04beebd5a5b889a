/*
 * Turns the batch tool's command line into BatchOptions using CLI11. It covers module flags, knob
 * values, the noise source, output, threads and inputs. Knob values are range-checked while
 * parsing. After parsing, applyKnobs snaps them to each knob's step and replays --preset, --sens
 * and --smoothing in the order they were given, so the last one wins. A noise range is validated
 * during parsing and parsed again afterwards into its start and end. parseCommandLine returns the
 * options with status 0, or no options with status 0 after help or version and 2 after a usage
 * error.
 */
#include "BatchOptions.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace qarn::offline::batch
{
namespace
{
constexpr const char* programName = "orvalin-batch";

const char* const footer = R"(The controls act exactly as the window's knobs: values are snapped to the
knob's step (1, or 0.5 dB for --output-gain). A --sens or --smoothing given
after --preset overrides the preset's value; one given before it is replaced.
A noise file wins over a noise range; without either, the noise is learnt from
the whole of each channel.

Output: a WAV file at the input's rate and channel count, 16, 24 or 32 bits as
the input had (otherwise 24). By default INPUT's name without its extension
followed by "_denoised.wav", beside the input. Existing files are replaced only
with --force; an input is never overwritten.

--json prints one JSON object per input on standard output. For a restored
file: input, output, ok, sample_rate, channels, duration_seconds, noise_source
(what the noise was learnt from: "file", "range" or "auto"), noise_warning
(null, or why the noise could not be learnt from the source given: a noise
file or range shorter than one 32 ms analysis frame is replaced by the noise
range, then by the whole file; the same line goes to standard error),
noise_frames, fallback, processing_seconds (the restoration itself),
realtime_multiple, analysis_reused, timings (seconds spent in load,
resample, declick, depop, denoise, deess and write; the middle five summed
over channels), and per_channel: for each channel the
clicks and pops the detectors reported (start and length in samples of the
48 kHz working signal, seconds for the start) and how many of them the repair
changed. "clicks" or "pops" is null when its module is off, and every channel's
lists are null when analysis_reused is true (the cached analysis was reused,
so nothing was detected in this run; the batch tool keeps no cache, so it
always analyses anew and analysis_reused is false).
For a file that failed: input, ok (false) and error.
File names are bytes: a name that is not valid UTF-8 is written with each byte
outside a valid sequence as \xHH (two lowercase hex digits) and every
backslash doubled, and input_escaped (or output_escaped) is then true; a valid
name is written unchanged and without that field. An error text is escaped
the same way.

Exit status: 0 when every file was restored, 1 when any failed (the others are
still processed), 2 for a usage error.)";

/** A knob's value: a finite number inside the knob's range. */
CLI::Validator knobValue (const KnobRange& range)
{
    // The whole text must be consumed. An empty text fails because end stays at the start, and
    // "50x" fails at the "x". "inf" and "nan" parse but fail the finiteness check. An empty return
    // string means the value passes, and the empty description adds nothing to the help text.
    return CLI::Validator (
        [range] (std::string& text) -> std::string
        {
            char* end = nullptr;
            const double v = std::strtod (text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || ! std::isfinite (v) || v < range.minimum || v > range.maximum)
                return "must be a number from " + CLI::detail::to_string (range.minimum) + " to "
                       + CLI::detail::to_string (range.maximum);
            return {};
        },
        "");
}

/** "START-END" in seconds, 0 <= START < END. */
bool parseRange (const std::string& text, double& start, double& end)
{
    // The search starts at index 1 so that a leading minus is not taken as the separator. "-1-5"
    // splits into "-1" and "5" and then fails start >= 0. "2.5-7" gives 2.5 and 7.
    const auto dash = text.find ('-', 1);
    if (dash == std::string::npos)
        return false;
    const std::string first = text.substr (0, dash), second = text.substr (dash + 1);
    char* stop1 = nullptr;
    char* stop2 = nullptr;
    start = std::strtod (first.c_str(), &stop1);
    end = std::strtod (second.c_str(), &stop2);
    // "5-" fails on the empty second half, "3-3" and "5-3" fail start < end, and "1-2x" fails
    // because strtod stops early.
    return ! first.empty() && ! second.empty() && *stop1 == '\0' && *stop2 == '\0' && std::isfinite (start)
           && std::isfinite (end) && start >= 0.0 && start < end;
}

// The --preset check already limits the name to these three, so the fall-through is reached only
// by "standard".
StartingPoint startingPointNamed (const std::string& name)
{
    if (name == "natural")
        return StartingPoint::natural;
    if (name == "strong")
        return StartingPoint::strong;
    return StartingPoint::standard;
}

/** The window's controls at their start positions, then the options in the
    order they were given, so that a later --sens wins over an earlier --preset. */
struct KnobOptions
{
    // The window's start positions. A knob whose option is not given keeps its start value.
    double sens = knobs::sens.initial, cut = knobs::cut.initial, amount = knobs::denoiseAmount.initial;
    double smoothing = knobs::smoothing.initial, deessAmount = knobs::deessAmount.initial;
    double dryWet = knobs::dryWet.initial, outputDb = knobs::outputDb.initial;
    std::string preset;
    // These pointers let applyKnobs recognise the options in CLI11's parse order.
    CLI::Option* presetOption = nullptr;
    CLI::Option* sensOption = nullptr;
    CLI::Option* smoothingOption = nullptr;
};

void applyKnobs (const CLI::App& app, const KnobOptions& k, BatchOptions& o)
{
    auto& c = o.controls;
    // Every knob is snapped first, including those left at their start value. The loop below then
    // only reapplies the three whose order matters.
    c.sens = snapToKnob (k.sens, knobs::sens);
    c.cut = snapToKnob (k.cut, knobs::cut);
    c.denoiseAmount = snapToKnob (k.amount, knobs::denoiseAmount);
    c.smoothing = snapToKnob (k.smoothing, knobs::smoothing);
    c.deessAmount = snapToKnob (k.deessAmount, knobs::deessAmount);
    o.dryWet = snapToKnob (k.dryWet, knobs::dryWet);
    o.outputDb = snapToKnob (k.outputDb, knobs::outputDb);

    // Replays options in the order given. With "--sens 40 --preset strong", the preset's SENS
    // replaces 40. With "--preset strong --sens 40", SENS ends at 40. A repeated --sens reapplies
    // k.sens, which already holds the value given last.
    for (const auto* option : app.parse_order())
    {
        if (option == k.presetOption)
        {
            // A preset sets only SENS and SMOOTHING; every other knob keeps its own value.
            const auto p = positionsFor (startingPointNamed (k.preset));
            c.sens = p.sens;
            c.smoothing = p.smoothing;
        }
        else if (option == k.sensOption)
        {
            c.sens = snapToKnob (k.sens, knobs::sens);
        }
        else if (option == k.smoothingOption)
        {
            c.smoothing = snapToKnob (k.smoothing, knobs::smoothing);
        }
    }
}
} // namespace

ParsedCommandLine parseCommandLine (int argc, char** argv)
{
    CLI::App app { "Restores recorded voice: removes clicks, pops, steady noise and harsh sibilance,\n"
                   "and writes each restored file as WAV.",
                   programName };
    app.set_version_flag ("--version", std::string (programName) + " " + ORVALIN_VERSION);
    app.footer (footer);
    // Widens the option column so long option names and their type names fit beside their
    // descriptions.
    app.get_formatter()->column_width (34);

    BatchOptions o;
    KnobOptions k;
    std::string range;

    app.add_flag ("--declick", o.controls.declickEnabled, "Remove clicks (DE-CLICK)");
    app.add_flag ("--depop", o.controls.depopEnabled, "Remove low-frequency pops (DE-POP)");
    app.add_flag ("--deess", o.controls.deessEnabled, "Reduce sibilance (DE-ESS)");
    k.sensOption = app.add_option ("--sens", k.sens, "DE-CLICK sensitivity, 0 to 100 (default 90)")
                       ->type_name ("N")
                       ->check (knobValue (knobs::sens));
    app.add_option ("--cut", k.cut, "DE-POP cut-off, 40 to 120 Hz (default 60)")
        ->type_name ("N")
        ->check (knobValue (knobs::cut));
    app.add_option ("--amount", k.amount, "DE-NOISE amount, 0 to 100 (default 50)")
        ->type_name ("N")
        ->check (knobValue (knobs::denoiseAmount));
    k.smoothingOption = app.add_option ("--smoothing", k.smoothing, "DE-NOISE smoothing, 0 to 100 (default 70)")
                            ->type_name ("N")
                            ->check (knobValue (knobs::smoothing));
    app.add_option ("--deess-amount", k.deessAmount, "DE-ESS amount, 0 to 100 (default 50)")
        ->type_name ("N")
        ->check (knobValue (knobs::deessAmount));
    app.add_option ("--dry-wet", k.dryWet, "Share of the restored signal, 0 to 100 (default 100)")
        ->type_name ("N")
        ->check (knobValue (knobs::dryWet));
    app.add_option ("--output-gain", k.outputDb, "OUTPUT gain, -24 to 24 dB (default 0)")
        ->type_name ("DB")
        ->check (knobValue (knobs::outputDb));
    k.presetOption =
        app.add_option ("--preset", k.preset, "Starting point natural, standard or strong: sets SENS and SMOOTHING")
            ->type_name ("NAME")
            ->check (CLI::IsMember ({ "natural", "standard", "strong" }).description (""));
    app.add_option ("--noise-file", o.noiseFile, "A noise-only recording to learn the noise from")->type_name ("PATH");
    app.add_option ("--noise-range", range, "A noise-only region of the input, in seconds")
        ->type_name ("START-END")
        ->check (CLI::Validator (
            [] (std::string& text) -> std::string
            {
                double a = 0.0, b = 0.0;
                // Checking the range here turns malformed text into a usage error with exit status
                // 2. The parsed numbers are discarded and the range is parsed again after parsing
                // succeeds.
                return parseRange (text, a, b) ? std::string() : "must be START-END in seconds with 0 <= START < END";
            },
            ""));
    app.add_option ("-o,--output", o.output, "Output file (one input) or existing folder (several inputs)")
        ->type_name ("PATH");
    app.add_option ("--threads", o.threads, "Channel threads; 0 uses every hardware thread (default 0)")
        ->type_name ("N")
        ->check (CLI::Range (0, 1024).description (""));
    app.add_flag ("--force", o.force, "Replace existing output files");
    app.add_flag ("--json", o.json, "Print one JSON report per input on standard output");
    app.add_flag ("-q,--quiet", o.quiet, "Print nothing but errors (and the JSON reports)");
    // Required, so a command line without any input is a usage error.
    app.add_option ("INPUT", o.inputs, "Audio files to restore (WAV, MP3, FLAC, AIFF, Ogg Vorbis)")
        ->type_name ("PATH")
        ->required();

    try
    {
        app.parse (argc, argv);
        // This check needs both --output and the input count, so it runs after parsing. It is
        // thrown as a CLI11 validation error so it takes the same exit path as other usage errors.
        if (o.inputs.size() > 1 && ! o.output.empty() && ! std::filesystem::is_directory (o.output))
            throw CLI::ValidationError ("--output", "with several inputs it must be an existing folder: " + o.output);
    }
    catch (const CLI::ParseError& e)
    {
        // app.exit prints the help, version or error message. It returns 0 for help and version
        // and nonzero for errors, and every error maps to status 2.
        const int status = app.exit (e);
        return { std::nullopt, status == 0 ? 0 : 2 };
    }

    applyKnobs (app, k, o);
    // The validator has already accepted any non-empty range, so this parse succeeds and only
    // fills in the start and end.
    o.hasNoiseRange = ! range.empty() && parseRange (range, o.noiseRangeStart, o.noiseRangeEnd);
    return { o, 0 };
}

} // namespace qarn::offline::batch
