#!/usr/bin/env bash
# Long-recording benchmark of orvalin-batch: makes a stereo 44.1 kHz 16-bit
# recording of the given length (ten minutes of generated voice with noise,
# clicks and pops, repeated by sox up to the length), restores it with every
# module on, and prints the time, the multiple of real time and the peak
# memory (GNU time -v) beside the engine's estimate of it (an upper bound).
#
#   bench/long_file.sh [MINUTES [BUILD_DIR [BATCH OPTIONS...]]]
#                                                 (defaults: 120, build)
#
# BUILD_DIR must hold cli/orvalin-batch, bench/orvalin-make-voice-file and
# bench/orvalin-memory-plan.
# Further options go to orvalin-batch (for example --threads 1).
# The recording and the result go to a temporary folder in TMPDIR (a 2-hour
# file takes about 1.3 GB, twice); it is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-120}
build=${2:-"$root/build"}
shift $(($# < 2 ? $# : 2))
source "$root/bench/long_recording.sh"
tool="$build/cli/orvalin-batch"
maker="$build/bench/orvalin-make-voice-file"
planner="$build/bench/orvalin-memory-plan"
for exe in "$tool" "$maker" "$planner"; do
    [ -x "$exe" ] || { echo "long_file: $exe is missing; build first" >&2; exit 1; }
done
for need in /usr/bin/time sox; do
    command -v "$need" > /dev/null || { echo "long_file: $need is missing (Debian packages 'time', 'sox')" >&2; exit 1; }
done
case "$minutes" in
    '' | *[!0-9]*) echo "long_file: MINUTES must be a whole number" >&2; exit 2 ;;
esac
[ "$minutes" -ge 1 ] || { echo "long_file: MINUTES must be at least 1" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))

echo "== making ${minutes} min of stereo 44.1 kHz voice with noise, clicks and pops"
make_long_recording "$maker" "$seconds" "$work/voice.wav"

# The plan orvalin-batch makes: the threads asked for, and whether a DRY / WET
# or OUTPUT setting keeps the input beside the result.
threads=0
blended=""
previous=""
for option in "$@"; do
    case "$previous" in --threads) threads=$option ;; esac
    case "$option" in --threads=*) threads=${option#--threads=} ;; --dry-wet* | --output-gain*) blended=blended ;; esac
    previous=$option
done
read -r plan_threads estimate_mb < <("$planner" "$seconds" 2 44100 "$threads" $blended || true)

echo "== orvalin-batch --declick --depop --deess $*"
/usr/bin/time -v -o "$work/time.txt" "$tool" --declick --depop --deess --json -q "$@" -o "$work/restored.wav" \
    "$work/voice.wav" > "$work/report.json" || {
    echo "long_file: orvalin-batch failed:" >&2
    cat "$work/report.json" >&2
    exit 1
}

wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' "$work/time.txt")
user=$(awk -F': ' '/User time/ { print $2 }' "$work/time.txt")
system=$(awk -F': ' '/System time/ { print $2 }' "$work/time.txt")
peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
restoration=$(sed -n 's/.*"processing_seconds":\([0-9.e+-]*\).*/\1/p' "$work/report.json")

awk -v audio="$seconds" -v wall="$wall" -v user="$user" -v sys="$system" -v kb="$peak_kb" -v job="$restoration" \
    -v cores="$(nproc)" -v threads="${plan_threads:-?}" -v estimate="${estimate_mb:-?}" 'BEGIN {
    printf "audio:                 %d s (%.1f min, stereo, 44.1 kHz, 16-bit)\n", audio, audio / 60
    printf "wall clock:            %.1f s on %d cores (restoration %.1f s, the rest reading and writing)\n", wall, cores, job
    printf "CPU time:              %.1f s\n", user + sys
    printf "multiple of real time: %.1fx (wall clock), %.1fx per core (audio seconds per CPU second)\n", audio / wall, audio / (user + sys)
    printf "peak memory:           %.0f MiB (estimated at most %s MiB, %s channel thread(s))\n", kb / 1024, estimate, threads
}'
