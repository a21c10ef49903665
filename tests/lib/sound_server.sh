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
echo "PULSE_SERVER=$PULSE_SERVER"
echo "SERVER_PIDS=${SESSION_SOUND_PIDS[*]}"
# Stopping this script stops the server: the EXIT trap of session_begin cleans up.
trap 'exit 0' TERM INT
sleep infinity &
session_track $!
wait $!
