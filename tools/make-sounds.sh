#!/usr/bin/env bash
# Builds Quivrel's four sound cues from scratch: a short synthesised tone
# pattern followed by a spoken word, encoded as small mono mp3 files.
#
#   draw.mp3        one steady mid tone,              then "Draw"
#   shoot.mp3       one short bright rising beep,      then "Shoot"
#   dont_shoot.mp3  two low falling tones,             then "Let down"
#   get_ready.mp3   a soft decaying chime (two notes), with "Get ready"
#
# Shoot and let-down are the cues the archer must tell apart without looking,
# so they differ in pitch (high vs low), direction (rising vs falling), count
# (one vs two) and word.  Every cue starts sounding at its first sample, the
# spoken parts are matched in loudness, and the output is the same on every
# run: no dither noise, no random seeds, no tags with paths or dates.
set -euo pipefail

prog=${0##*/}

usage() {
    echo "Usage: $prog [-h|--help]"
    echo "Writes draw.mp3, shoot.mp3, dont_shoot.mp3 and get_ready.mp3 into the"
    echo "sounds/ folder beside this script's folder, replacing any that are there."
}

case "${1-}" in
    "") ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
esac

# --- tools -------------------------------------------------------------------
missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need espeak-ng espeak-ng
need sox sox
need lame lame
need awk mawk
need mktemp coreutils
if ((${#missing[@]})); then
    echo "$prog: missing tools; install them with:" >&2
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

# --- places ------------------------------------------------------------------
script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)
out_dir="$(dirname -- "$script_dir")/sounds"
mkdir -p -- "$out_dir"

work=$(mktemp -d "${TMPDIR:-/tmp}/quivrel-sounds.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
cd -- "$work"

# --- settings ----------------------------------------------------------------
readonly RATE=22050      # espeak-ng's own rate, so speech is never resampled
readonly VBR_QUALITY=8   # lame -V: about 40 kbit/s for these sounds
readonly VOICE=en-us
readonly SPEED=185       # words per minute; keeps each cue under a second
# Loudness targets, K-weighted mean power over the sound itself (LUFS-like).
# Words and tones are levelled one by one, so the four cues come out equally
# loud whatever the voice or the pitch; the tones sit a little under the
# words, the get-ready chime further still.
readonly WORD_LOUDNESS=-18
readonly TONE_LOUDNESS=-20
readonly CHIME_LOUDNESS=-25

# sox without dither and in repeatable mode, so reruns give identical samples.
sx() { sox -R -D -V1 "$@"; }

# calc EXPR: floating-point arithmetic with a fixed output format.
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# The two K-weighting filters (a high shelf for the head's effect, then a
# high-pass) as sox biquads for RATE, so loudness is judged roughly as the
# ear judges it rather than by peak or plain RMS.
kweight=$(awk -v fs="$RATE" 'BEGIN {
    pi = atan2(0, -1)
    A = 10 ^ (3.99984385397 / 40); w = 2 * pi * 1681.9744509555319 / fs
    c = cos(w); al = sin(w) / (2 * 0.7071752369554193); s = 2 * sqrt(A) * al
    printf "biquad %.12g %.12g %.12g %.12g %.12g %.12g ",
        A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c),
        A * ((A + 1) + (A - 1) * c - s),
        (A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s
    w = 2 * pi * 38.13547087613982 / fs
    c = cos(w); al = sin(w) / (2 * 0.5003270373253953)
    printf "biquad %.12g %.12g %.12g %.12g %.12g %.12g",
        (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al
}')

# level IN OUT TARGET: copy IN to OUT with the gain that brings its
# K-weighted loudness to TARGET.
level() {
    local in=$1 out=$2 target=$3 rms
    # shellcheck disable=SC2086  # kweight is a list of effect arguments
    rms=$(sox -V1 "$in" -n $kweight stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
    sx "$in" "$out" gain "$(calc "$target - (-0.691 + 20 * log($rms) / log(10))")"
}

# tone OUT SECONDS FREQ: one shaped sine note, levelled; FREQ is sox's
# frequency argument ("660", or "1100-2300" for a sweep).  A 3 ms attack
# makes it sound at once without a click; a 15 ms release ends it softly.
tone() {
    local out=$1 len=$2 freq=$3
    sx -n -r "$RATE" -c 1 -b 16 raw_tone.wav synth "$len" sine "$freq" \
        fade h 0.003 "$len" 0.015 vol 0.5
    level raw_tone.wav "$out" "$TONE_LOUDNESS"
}

# gap OUT SECONDS: silence.
gap() { sx -n -r "$RATE" -c 1 -b 16 "$1" trim 0 "$2"; }

# speak OUT TEXT: the spoken word, its leading and trailing silence cut off,
# levelled.
speak() {
    local out=$1 text=$2
    espeak-ng -v "$VOICE" -s "$SPEED" -w raw_speech.wav "$text"
    sx raw_speech.wav trimmed_speech.wav \
        silence 1 0.002 -45d reverse silence 1 0.002 -45d fade h 0.01 reverse
    level trimmed_speech.wav "$out" "$WORD_LOUDNESS"
}

# finish NAME WAV: cut any trailing silence, make sure nothing clips, encode
# into NAME.mp3 here.
finish() {
    local name=$1 wav=$2 peak
    sx "$wav" final.wav reverse silence 1 0.002 -55d fade h 0.005 reverse
    peak=$(sox -V1 final.wav -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
    if awk -v p="$peak" 'BEGIN { exit !(p > 0.9) }'; then
        echo "$prog: $name.mp3 would clip (peak $peak); lower the loudness targets" >&2
        exit 1
    fi
    # lame adds no ID3 tag unless asked for one.  Its own header frame stays:
    # it tells the decoder how many padding samples to drop, which is what
    # makes the cue sound from its first millisecond.  (At constant low
    # bitrates lame leaves that frame out, hence VBR.)
    lame --quiet -m m -V "$VBR_QUALITY" --resample "$(calc "$RATE / 1000")" \
        --noreplaygain final.wav "$name.mp3"
}

# --- draw: one steady mid tone, then "Draw" ----------------------------------
tone t1.wav 0.14 660
gap g1.wav 0.04
speak s.wav "Draw"
sx t1.wav g1.wav s.wav draw.wav
finish draw draw.wav

# --- shoot: one short bright rising beep, then "Shoot" -----------------------
tone t1.wav 0.09 1100-2300
gap g1.wav 0.04
speak s.wav "Shoot!"
sx t1.wav g1.wav s.wav shoot.wav
finish shoot shoot.wav

# --- let down: two low falling tones, then "Let down" ------------------------
tone t1.wav 0.12 440-370
gap g1.wav 0.03
tone t2.wav 0.14 311-233
gap g2.wav 0.04
speak s.wav "Let down."
sx t1.wav g1.wav t2.wav g2.wav s.wav dont_shoot.wav
finish dont_shoot dont_shoot.wav

# --- get ready: a soft two-note chime, "Get ready" over its fading tail -------
sx -n -r "$RATE" -c 1 -b 16 raw_chime.wav synth 0.45 sine 784 synth 0.45 sine mix 1175 \
    fade l 0.004 0.45 0.42 vol 0.5
level raw_chime.wav chime.wav "$CHIME_LOUDNESS"
speak s.wav "Get ready."
sx s.wav s_late.wav pad 0.16
sx -m -v 1 chime.wav -v 1 s_late.wav get_ready.wav
finish get_ready get_ready.wav

# Only now, with all four made, replace the old ones.
for name in draw shoot dont_shoot get_ready; do
    mv -f -- "$name.mp3" "$out_dir/$name.mp3"
done
echo "Wrote draw.mp3, shoot.mp3, dont_shoot.mp3 and get_ready.mp3 into $out_dir"
