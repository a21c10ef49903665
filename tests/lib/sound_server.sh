#!/usr/bin/env bash
# A private sound server with a null sink "null", for a test or benchmark program that starts it,
# talks to it and stops it again (SIGTERM) when it likes, say in the middle of a drill:
#
#   sound_server.sh pulseaudio|pipewire
#
# Once the server answers it prints two lines and waits:
#   PULSE_SERVER=<address>      where PulseAudio clients (pactl, parec, SDL) reach it
#   SERVER_PIDS=<pid> ...       the server's own processes
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
session_begin
case "${1:-}" in
    pulseaudio) session_pulseaudio ;;
    pipewire) session_dbus && session_pipewire ;;
    *) echo "usage: $0 pulseaudio|pipewire" >&2; exit 2 ;;
esac
# Stopping this script stops the server: the EXIT trap of session_begin cleans up. So does the
# caller's end, whatever it was: the script waits for its standard input to close, which happens
# when the caller closes it or dies. What it waits on is started before the caller hears of the
# server, so a caller that stops it at once does not leave it behind (holding the caller's
# output open).
cat <&0 >/dev/null &
session_track $!
trap 'exit 0' TERM INT
echo "PULSE_SERVER=$PULSE_SERVER"
echo "SERVER_PIDS=${SESSION_SOUND_PIDS[*]}"
wait $!
