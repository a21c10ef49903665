#!/bin/sh
# Remakes the small mp3 cues that the media player's tests play, in tests/data.
# Needs sox and lame (Debian: apt-get install sox lame libsox-fmt-mp3).
#   tone.mp3   2 s of a steady 660 Hz tone: long enough to be cut off while it plays.
#   burst.mp3  80 ms of 880 Hz, then 270 ms of silence: its start differs from its middle,
#              so a replay that does not start from the beginning stays silent.
#   freeformat.mp3  300 ms of 660 Hz, mono 44.1 kHz, free format at 400 kbit/s: its frame
#              headers name no bit rate (18 kB).
# Tone and burst are mono 22.05 kHz at 24 kbit/s, which keeps each a few kB.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out="$here/../tests/data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$out"
sox -n -r 22050 -c 1 -b 16 "$work/tone.wav" synth 2 sine 660 vol 0.5
sox -n -r 22050 -c 1 -b 16 "$work/burst.wav" synth 0.08 sine 880 vol 0.5 pad 0 0.27
for name in tone burst; do
    lame --quiet -b 24 -m m --noreplaygain "$work/$name.wav" "$out/$name.mp3"
done
sox -n -r 44100 -c 1 -b 16 "$work/freeformat.wav" synth 0.3 sine 660 vol 0.5
lame --quiet --freeformat -b 400 -m m --noreplaygain "$work/freeformat.wav" "$out/freeformat.mp3"
ls -l "$out"
