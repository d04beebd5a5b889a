#!/usr/bin/env bash
# End-to-end benchmark of orvalin-batch: makes a voice-like stereo recording at
# 44.1 kHz with steady noise, clicks and pops, restores it with every module on
# and with de-noise only, and prints for each the multiple of real time, the
# peak memory (GNU time -v) and where the time went, stage by stage (the
# "timings" of orvalin-batch's JSON report).
#
#   bench/end_to_end.sh [BUILD_DIR [MINUTES]]     (defaults: build, 10)
#
# BUILD_DIR must hold cli/orvalin-batch and bench/orvalin-make-voice-file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
minutes=${2:-10}
tool="$build/cli/orvalin-batch"
maker="$build/bench/orvalin-make-voice-file"
for exe in "$tool" "$maker"; do
    [ -x "$exe" ] || { echo "end_to_end: $exe is missing; build first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "end_to_end: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))

echo "== making ${minutes} min of stereo 44.1 kHz voice with noise, clicks and pops"
"$maker" "$work/voice.wav" "$seconds" 2 44100 1

# run_case LABEL [FLAGS...]: restores the recording and prints the figures.
run_case() {
    local label=$1
    shift
    echo "== orvalin-batch $* ($label)"
    /usr/bin/time -v -o "$work/time.txt" "$tool" "$@" --json -q --force -o "$work/restored.wav" "$work/voice.wav" > "$work/report.json"

    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' "$work/time.txt")
    user=$(awk -F': ' '/User time/ { print $2 }' "$work/time.txt")
    system=$(awk -F': ' '/System time/ { print $2 }' "$work/time.txt")
    peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    restoration=$(json_number processing_seconds)

    awk -v audio="$seconds" -v wall="$wall" -v user="$user" -v sys="$system" -v kb="$peak_kb" -v job="$restoration" -v cores="$(nproc)" 'BEGIN {
        cpu = user + sys
        printf "audio:                 %d s (stereo, 44.1 kHz)\n", audio
        printf "wall clock:            %.1f s on %d cores (restoration %.1f s, the rest reading and writing)\n", wall, cores, job
        printf "CPU time:              %.1f s\n", cpu
        printf "multiple of real time: %.1fx (wall clock), %.1fx per core (audio seconds per CPU second)\n", audio / wall, audio / cpu
        printf "peak memory:           %.0f MiB\n", kb / 1024
    }'
    echo "time per stage (the chain's stages summed over the channels' threads):"
    for stage in load resample declick depop denoise deess write; do
        printf '  %-9s %6.2f s\n' "$stage" "$(json_number "$stage")"
    done
}

json_number() { sed -n "s/.*\"$1\":\([0-9.e+-]*\).*/\1/p" "$work/report.json"; }

run_case "every module" --declick --depop --deess
run_case "de-noise only"
