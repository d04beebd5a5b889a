# Sourced by the scripts that drive the real program in a virtual X server
# (the end-to-end test, the window's long-file benchmark). The program must run
# with ORVALIN_LOG_STATUS set and its standard error in $status_log.

# Polls a condition (a command) every 0.1 s for up to $1 seconds.
wait_until() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# Whether the status line has shown text starting with $1.
status_seen() { grep -q -F "status: $1" "$status_log"; }

# find_buttons PRINT_BUTTON_CENTRES: finds the ORVALIN window and where its
# buttons are (X, Y: the window's origin; centre_x, centre_y by button text).
declare -A centre_x centre_y
find_buttons() {
    local window text x y
    window=$(xdotool search --sync --onlyvisible --name '^ORVALIN$' | head -n 1)
    [ -n "$window" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    while read -r text x y; do
        centre_x[$text]=$x
        centre_y[$text]=$y
    done < <("$1")
}

# press TEXT: clicks the button with that text.
press() {
    xdotool mousemove --sync $((X + centre_x[$1])) $((Y + centre_y[$1])) click 1
}

# accept_save_dialog: Return in the SAVE dialog, which takes the proposed name.
accept_save_dialog() {
    local dialog
    dialog=$(xdotool search --sync --onlyvisible --name '^Save denoised WAV$' | head -n 1)
    [ -n "$dialog" ] || return 1
    xdotool windowfocus --sync "$dialog"
    xdotool key --window "$dialog" Return
}
