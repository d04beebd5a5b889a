#!/usr/bin/env bash
# Drives the real program like a person, inside a virtual X server: starts it
# with a recording, presses PROCESS, waits for the result, presses SAVE and
# accepts the proposed name in the dialog. The saved file must equal, byte for
# byte, what orvalin-batch writes for the same recording and controls.
#
# usage: window_end_to_end.sh ORVALIN ORVALIN_BATCH PRINT_BUTTON_CENTRES
set -euo pipefail
app=$1 batch=$2 centres=$3
source "$(dirname "$0")/window_driving.sh"

work=$(mktemp -d /tmp/orvalin-e2e.XXXXXX)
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
    echo "window end-to-end: $*" >&2
    echo "--- the program's status lines:" >&2
    cat "$work/app.log" >&2 || true
    exit 1
}

status_log="$work/app.log"

# Three seconds of stereo sound: a sweep on one side, noise on the other.
sox -n -r 44100 -b 16 -c 2 "$work/take.wav" synth 3 sine 200-2000 pinknoise vol 0.3

# ALSA's default output is a sound card that does not exist, as on a machine
# without one, whatever this machine has.
printf 'pcm.!default { type hw card 31 }\n' >"$work/alsa.conf"
ALSA_CONFIG_PATH="$work/alsa.conf" ORVALIN_LOG_STATUS=1 "$app" "$work/take.wav" 2>"$work/app.log" &
pid=$!
wait_until 30 status_seen "Loaded." || fail "the file given on the command line did not load"

find_buttons "$centres" || fail "no ORVALIN window"

press PROCESS
wait_until 120 status_seen "Done. Play to A/B against the original." || fail "PROCESS did not finish"

press SAVE
# The dialog proposes take_denoised.wav beside the input; Return accepts it.
accept_save_dialog || fail "no save dialog"
wait_until 30 status_seen "Saved: take_denoised.wav" || fail "SAVE did not save"

# Without a usable output device PLAY says why, and the program goes on.
press PLAY
wait_until 30 status_seen "No audio output: " || fail "PLAY without an output device gave no message"
kill -0 "$pid" 2>/dev/null || fail "the program ended after PLAY"

"$batch" -q -o "$work/batch.wav" "$work/take.wav" || fail "orvalin-batch failed"
cmp "$work/take_denoised.wav" "$work/batch.wav" || fail "the window's file differs from orvalin-batch's"
echo "window end-to-end: the saved file equals orvalin-batch's"
