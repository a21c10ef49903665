#!/usr/bin/env bash
# Builds Quivrel's application icons from the two SVG drawings in app/icons/,
# at the sizes given (in pixels, smallest first, at most 256).  The build
# holds the list: `cmake --build build --target icons` runs this script with it.
#
#   app/icons/hicolor/<N>x<N>/apps/org.quivrel.Quivrel.png   for each size N
#       the icon theme images for Linux desktops (32-bit RGBA);
#   app/icons/Quivrel.ico
#       the Windows icon MAINICON: each size square at 4-bit, 8-bit and
#       32-bit colour.  Sizes under 256 are bitmaps; the three 256 px entries
#       hold the 256 px RGBA PNG itself.
#
# 16 and 24 px come from quivrel-small.svg, a bolder drawing for tiny sizes;
# the rest from quivrel.svg.  The 4-bit images use one fixed 16-colour
# palette made of the drawing's own colours, the 8-bit ones a 255-colour
# palette fitted to each image; both without dithering and with on/off
# transparency, since a paletted icon has only a 1-bit mask.
#
# The output is the same on every run: no dithering noise, and no PNG chunks
# that carry dates, tool names or colour-space hints.
set -euo pipefail

prog=${0##*/}

usage() {
    echo "Usage: $prog SIZE...   (e.g. $prog 16 24 32 48 256)"
    echo "Renders the icon theme PNGs and Quivrel.ico at these sizes into app/icons/"
    echo "beside this script's folder, replacing any that are there."
}

case "${1-}" in
    "") usage >&2; exit 2 ;;
    -h | --help) usage; exit 0 ;;
esac
previous=0
for n in "$@"; do
    if ! [[ $n =~ ^[1-9][0-9]*$ ]] || ((n <= previous || n > 256)); then
        echo "$prog: sizes must be whole numbers of pixels, rising, at most 256: $*" >&2
        exit 2
    fi
    previous=$n
done
readonly SIZES=("$@")

# --- tools -------------------------------------------------------------------
missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need rsvg-convert librsvg2-bin
need icotool icoutils
need convert imagemagick
need dd coreutils
need mktemp coreutils
if ((${#missing[@]})); then
    # One package may provide several of the tools.
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    echo "$prog: missing tools; install them with:" >&2
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

# --- places ------------------------------------------------------------------
script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)
icons_dir="$(dirname -- "$script_dir")/app/icons"
big_svg="$icons_dir/quivrel.svg"
small_svg="$icons_dir/quivrel-small.svg"
for f in "$big_svg" "$small_svg"; do
    [[ -f $f ]] || { echo "$prog: $f is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quivrel-icons.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

readonly APP_ID=org.quivrel.Quivrel

# im ARGS... OUT: ImageMagick, writing no date, time or text chunks.
im() {
    convert "${@:1:$#-1}" -strip -define png:exclude-chunk=bkgd,chrm,gama,date,time,text,ztxt,itxt \
        -define png:compression-level=9 \
        "${@: -1}"
}

# source_for N: the drawing that suits N px.
source_for() { if (($1 <= 24)); then echo "$small_svg"; else echo "$big_svg"; fi; }

# The 4-bit palette: the drawing's own colours, the in-between shades that
# its edges need most (greys between the white and black rings, orange
# between red and gold), and pure black, which is also the colour a
# paletted icon gives its transparent pixels.
palette16=(
    '#000000' '#404040' '#808080' '#c0c0c0' '#ffffff'
    '#00a2e8' '#0a4f70' '#e8202a' '#f08030' '#ffe135'
    '#c9a25a' '#a07840' '#8a5a2b' '#5e3a1a' '#3fd463' '#1f9a3e'
)
palette_args=()
for c in "${palette16[@]}"; do palette_args+=("xc:$c"); done
im -size 1x1 "${palette_args[@]}" +append "PNG24:$work/palette16.png"

# paletted IN OUT QUANTISE...: IN with on/off transparency and its colours
# reduced as QUANTISE says, as an 8-bit paletted PNG.
paletted() {
    local in=$1 out=$2
    shift 2
    im "$in" -alpha off +dither "$@" \
        \( "$in" -alpha extract -threshold 50% \) \
        -alpha off -compose CopyOpacity -composite "PNG8:$out"
}

# --- render ------------------------------------------------------------------
for n in "${SIZES[@]}"; do
    rsvg-convert --width="$n" --height="$n" --keep-aspect-ratio \
        --format=png --output="$work/raw-$n.png" "$(source_for "$n")"
    im "$work/raw-$n.png" "PNG32:$work/$n-32.png"
    paletted "$work/$n-32.png" "$work/$n-8.png" -colors 255
    paletted "$work/$n-32.png" "$work/$n-4.png" -remap "$work/palette16.png"
done

# --- the Windows icon --------------------------------------------------------
# icotool stores plain arguments as bitmaps, choosing the depth from the
# number of colours (16 or fewer: 4-bit; up to 256: 8-bit; smooth alpha:
# 32-bit), and -r arguments as raw PNG, which it puts last.
entries=()
for n in "${SIZES[@]}"; do
    if ((n < 256)); then
        entries+=("$work/$n-4.png" "$work/$n-8.png" "$work/$n-32.png")
    else
        entries+=("--raw=$work/$n-32.png" "--raw=$work/$n-32.png" "--raw=$work/$n-32.png")
    fi
done
ico="$work/Quivrel.ico"
icotool --create --icon --output="$ico" "${entries[@]}"

# icotool leaves the colour planes and the bit count of every directory
# entry at 0, and gives a raw PNG entry the depth of the PNG.  Windows picks
# an image by these directory fields, and resource compilers copy them into
# the icon group, so set them: planes 1, the bit count of each entry's slot,
# and a colour count of 16 for the 4-bit slots.
put_u8() { printf '%b' "\\$(printf '%04o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
depths=(4 8 32)
for ((i = 0; i < 3 * ${#SIZES[@]}; i++)); do
    depth=${depths[i % 3]}
    entry=$((6 + 16 * i))
    put_u8 "$ico" $((entry + 2)) $((depth == 4 ? 16 : 0))
    put_u8 "$ico" $((entry + 4)) 1
    put_u8 "$ico" $((entry + 5)) 0
    put_u8 "$ico" $((entry + 6)) "$depth"
    put_u8 "$ico" $((entry + 7)) 0
done

# The bitmaps must have come out at the intended depths: an 8-bit image with
# 16 colours or fewer would silently become a 4-bit one.
expected=""
for n in "${SIZES[@]}"; do
    for d in 4 8 32; do expected+="$n $((n < 256 ? d : 32))"$'\n'; done
done
listed=$(icotool --list "$ico" | sed -E 's/.*--width=([0-9]+).*--bit-depth=([0-9]+).*/\1 \2/')
if [[ $listed$'\n' != "$expected" ]]; then
    echo "$prog: Quivrel.ico did not come out as planned; icotool lists:" >&2
    icotool --list "$ico" >&2
    exit 1
fi

# --- install -----------------------------------------------------------------
for n in "${SIZES[@]}"; do
    dir="$icons_dir/hicolor/${n}x${n}/apps"
    mkdir -p -- "$dir"
    cp -f -- "$work/$n-32.png" "$dir/$APP_ID.png"
done
cp -f -- "$ico" "$icons_dir/Quivrel.ico"
echo "Wrote Quivrel.ico and hicolor/<N>x<N>/apps/$APP_ID.png for N = ${SIZES[*]} into $icons_dir"
