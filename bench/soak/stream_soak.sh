#!/usr/bin/env bash
# The soak on the player's own stream: a private sound server (PulseAudio, or PipeWire with
# "pipewire" as the second argument) with a null sink, and bench_soak --stream against it. The
# server's processes are named to bench_soak in QUIVREL_SOUND_SERVER_PIDS, which its
# --stall-after stops and lets go on.
#
#   stream_soak.sh <bench_soak> [pulseaudio|pipewire] [bench_soak arguments...]
set -euo pipefail
soak=$1
kind=${2:-pulseaudio}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
home=$(mktemp -d)
coproc server { HOME=$home XDG_RUNTIME_DIR=$home exec bash "$here/../../tests/lib/sound_server.sh" "$kind"; }
trap 'kill "$server_PID" 2>/dev/null; wait "$server_PID" 2>/dev/null; rm -rf "$home"' EXIT
address=
pids=
while read -r line <&"${server[0]}"; do
    case $line in
        PULSE_SERVER=*) address=${line#PULSE_SERVER=} ;;
        SERVER_PIDS=*) pids=${line#SERVER_PIDS=}; break ;;
    esac
done
[ -n "$address" ] || { echo "stream_soak.sh: the sound server did not start" >&2; exit 1; }
HOME=$home XDG_RUNTIME_DIR=$home PULSE_SERVER=$address QUIVREL_SOUND_SERVER_PIDS=$pids "$soak" --stream "$@"
