#!/usr/bin/env bash
# Long-recording benchmark of the window: makes a stereo 44.1 kHz 16-bit
# recording of the given length (as long_file.sh does), starts orvalin with it
# in a virtual X server, turns DE-CLICK, DE-POP and DE-ESS on, presses PROCESS,
# waits for the result, saves it through the SAVE dialog, and prints the time
# of each step and the program's peak memory (GNU time -v).
#
#   bench/long_file_window.sh [MINUTES [BUILD_DIR]]      (defaults: 120, build)
#
# BUILD_DIR must hold app/orvalin, bench/orvalin-make-voice-file and
# tests/app/print_button_centres. Needs xvfb-run, xdotool and sox. The
# recording and the result go to a temporary folder in TMPDIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-120}
build=${2:-"$root/build"}
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$minutes" "$build"
fi
source "$root/tests/app/window_driving.sh"
source "$root/bench/long_recording.sh"
app="$build/app/orvalin"
maker="$build/bench/orvalin-make-voice-file"
centres="$build/tests/app/print_button_centres"
for exe in "$app" "$maker" "$centres"; do
    [ -x "$exe" ] || { echo "long_file_window: $exe is missing; build first" >&2; exit 1; }
done
for need in /usr/bin/time sox xdotool; do
    command -v "$need" > /dev/null || { echo "long_file_window: $need is missing" >&2; exit 1; }
done
case "$minutes" in
    '' | *[!0-9]* | 0) echo "long_file_window: MINUTES must be a whole number of at least 1" >&2; exit 2 ;;
esac

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "long_file_window: $*" >&2
    cat "$work/app.log" >&2 || true
    exit 1
}
status_log="$work/app.log"
now() { date +%s.%N; }

seconds=$((minutes * 60))
echo "== making ${minutes} min of stereo 44.1 kHz voice with noise, clicks and pops"
make_long_recording "$maker" "$seconds" "$work/voice.wav"

echo "== orvalin voice.wav, every module on"
printf 'pcm.!default { type null }\n' > "$work/alsa.conf"
started=$(now)
ALSA_CONFIG_PATH="$work/alsa.conf" ORVALIN_LOG_STATUS=1 /usr/bin/time -v -o "$work/time.txt" \
    "$app" "$work/voice.wav" 2> "$work/app.log" &
pid=$!
wait_until 600 status_seen "Loaded." || fail "the recording did not load"
loaded=$(now)

find_buttons "$centres" || fail "no ORVALIN window"

press DE-CLICK
press DE-POP
press DE-ESS
processing=$(now)
press PROCESS
wait_until 3600 status_seen "Done." || fail "PROCESS did not finish"
processed=$(now)
grep -F "status: Done." "$work/app.log" | tail -n 1

press SAVE
saving=$(now)
accept_save_dialog || fail "no save dialog"
wait_until 600 status_seen "Saved: voice_denoised.wav" || fail "SAVE did not save"
saved=$(now)

# Ends the program (GNU time's child), so that time reports its peak.
pkill -TERM -P "$pid" || true
wait "$pid" 2> /dev/null || true
pid=
peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
awk -v audio="$seconds" -v a="$started" -v b="$loaded" -v c="$processing" -v d="$processed" -v e="$saving" \
    -v f="$saved" -v kb="$peak_kb" 'BEGIN {
    printf "audio:        %d s (%.1f min, stereo, 44.1 kHz, 16-bit)\n", audio, audio / 60
    printf "load:         %.1f s (start to \"Loaded.\")\n", b - a
    printf "process:      %.1f s (%.1fx real time)\n", d - c, audio / (d - c)
    printf "save:         %.1f s\n", f - e
    printf "peak memory:  %.0f MiB\n", kb / 1024
}'
