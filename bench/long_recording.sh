# Sourced by the long-file benchmarks: makes their test recording.

# make_long_recording MAKER SECONDS OUTPUT.wav
# Stereo 44.1 kHz 16-bit voice with noise, clicks and pops, SECONDS long: ten
# minutes (or less) made by MAKER (orvalin-make-voice-file), repeated by sox up
# to the length. Uses OUTPUT's folder for the piece.
make_long_recording() {
    local maker=$1 seconds=$2 output=$3
    local piece=$((seconds < 600 ? seconds : 600))
    local piece_file="${output%.wav}.piece.wav"
    "$maker" "$piece_file" "$piece" 2 44100 1
    if [ "$piece" -lt "$seconds" ]; then
        sox "$piece_file" "$output" repeat $(((seconds + piece - 1) / piece - 1)) trim 0 "$seconds"
        rm "$piece_file"
    else
        mv "$piece_file" "$output"
    fi
}
