#!/usr/bin/env bash
# Checks Quivrel's desktop integration files: the sources in the app/ folder
# given as $1 and the files the build writes from them, with the version
# given as $3, into the folder given as $2; the icon sizes in pixels follow:
#
#   org.quivrel.Quivrel.desktop        desktop-file-validate
#   org.quivrel.Quivrel.metainfo.xml   appstreamcli validate --no-net; the
#                                      release carries the version, and the
#                                      licence is the one in LICENSE
#   Quivrel.rc (+ .manifest, .ico)     x86_64-w64-mingw32-windres, and the
#                                      compiled icon group, version block and
#                                      manifest resource
#   icons/Quivrel.ico                  icotool --list, and the icon directory
#   icons/hicolor/*/apps/*.png         pixel sizes and RGBA
#
# A validator that is not installed is skipped with a note; if none of the
# four can run, the check fails, since it would then prove nothing about the
# files' syntax.  The icon directory and the PNG headers are read with od, so
# those checks always run.  Exit status: 0 when everything passed, 1 otherwise.
set -euo pipefail

if (($# < 4)) || [[ ! -d $1 || ! -d $2 ]]; then
    echo "usage: ${0##*/} APP_DIR GENERATED_DIR VERSION ICON_SIZE..." >&2
    echo "  (the repository's app/ folder, the build's app/ folder, the project's version," >&2
    echo "  the icon sizes in pixels, smallest first)" >&2
    exit 2
fi
app=$(cd -- "$1" && pwd -P)
generated=$(cd -- "$2" && pwd -P)
version=$3
shift 3
sizes=("$@")

# Windows states a version as four numbers: 1.0.0 is 1.0.0.0 there.
IFS=. read -ra version_parts <<<"$version"
while ((${#version_parts[@]} < 4)); do version_parts+=(0); done
version4=$(IFS=.; echo "${version_parts[*]}")
version_commas="${version_parts[0]}, ${version_parts[1]}, ${version_parts[2]}, ${version_parts[3]}"

readonly APP_ID=org.quivrel.Quivrel
desktop="$app/$APP_ID.desktop"
metainfo="$generated/$APP_ID.metainfo.xml"
rc_file="$generated/Quivrel.rc"
manifest="$generated/Quivrel.manifest"
ico="$app/icons/Quivrel.ico"

failures=0
validators_run=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
skip() { echo "skip: $*"; }
have() { command -v "$1" >/dev/null 2>&1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quivrel-desktop-check.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

for f in "$desktop" "$metainfo" "$rc_file" "$manifest" "$ico"; do
    [[ -f $f ]] || fail "$f is missing"
done
((failures == 0)) || exit 1

# bytes FILE OFFSET COUNT: COUNT unsigned bytes of FILE from OFFSET, in decimal.
bytes() { od -An -v -tu1 -j "$2" -N "$3" -- "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
# le16/le32 FILE OFFSET: a little-endian unsigned integer.
le16() { local b; read -ra b <<<"$(bytes "$1" "$2" 2)"; echo $((b[0] | b[1] << 8)); }
le32() {
    local b
    read -ra b <<<"$(bytes "$1" "$2" 4)"
    echo $((b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24))
}
# be32 FILE OFFSET: a big-endian unsigned integer.
be32() {
    local b
    read -ra b <<<"$(bytes "$1" "$2" 4)"
    echo $((b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]))
}
readonly PNG_SIGNATURE="137 80 78 71 13 10 26 10"

# What the Windows icon must hold: each size at 4, 8 and 32 bits per pixel,
# smallest first; the 256 px slots all hold the 256 px PNG.
expected_sizes=() expected_depths=()
for n in "${sizes[@]}"; do
    expected_sizes+=("$n" "$n" "$n")
    expected_depths+=(4 8 32)
done
ico_count=${#expected_sizes[@]}

# --- desktop entry -----------------------------------------------------------
if have desktop-file-validate; then
    validators_run=$((validators_run + 1))
    out=$(desktop-file-validate "$desktop" 2>&1 || true)
    # Validators older than desktop-file-utils 0.27 know the Desktop Entry
    # standard only up to version 1.4 and reject SingleMainWindow, a standard key
    # since 1.5.  That one message is not a fault of the file.
    old_validator_note='error: file contains key "SingleMainWindow" in group "Desktop Entry", but keys extending the format should start with "X-"'
    problems=$(grep -F -v -- "$old_validator_note" <<<"$out" | grep -E ': (error|warning): ' || true)
    if [[ -n $problems ]]; then
        fail "desktop-file-validate:"$'\n'"$problems"
    else
        grep -qF -- "$old_validator_note" <<<"$out" &&
            echo "note: this desktop-file-validate predates SingleMainWindow (Desktop Entry 1.5)"
        pass "desktop-file-validate $APP_ID.desktop"
    fi
else
    skip "desktop-file-validate not installed (Debian package desktop-file-utils)"
fi

# The names that tie the files together.
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[[ $icon_name == "$APP_ID" ]] || fail "desktop entry names icon '$icon_name', not $APP_ID"
grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $APP_ID.desktop"
grep -q "<id>$APP_ID</id>" "$metainfo" || fail "metainfo id is not $APP_ID"
grep -qF "<release version=\"$version\" " "$metainfo" || fail "metainfo has no release $version"
grep -qF "name=\"Quivrel\" version=\"$version4\"" "$manifest" || fail "manifest does not state version $version4"
# The licence the metadata declares is the one the tree carries.
license_file="$app/../LICENSE"
declared=$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' "$metainfo")
if [[ ! -f $license_file ]]; then
    fail "LICENSE is missing beside app/"
elif [[ $declared != MIT || $(head -n 1 "$license_file") != "MIT License" ]]; then
    fail "metainfo declares '$declared', LICENSE begins '$(head -n 1 "$license_file")'"
fi

# --- AppStream metadata ------------------------------------------------------
if have appstreamcli; then
    validators_run=$((validators_run + 1))
    if out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1); then
        pass "appstreamcli validate $APP_ID.metainfo.xml"
    else
        fail "appstreamcli validate:"$'\n'"$out"
    fi
else
    skip "appstreamcli not installed (Debian package appstream)"
fi

# --- Windows resources -------------------------------------------------------
windres=x86_64-w64-mingw32-windres
if have "$windres" && have x86_64-w64-mingw32-gcc; then
    validators_run=$((validators_run + 1))
    # Quivrel.rc finds the icon and the manifest on the include path: compile
    # from elsewhere with both folders on it, as a build does.
    includes=(-I "$app" -I "$generated")
    if ! out=$(cd "$work" && "$windres" "${includes[@]}" "$rc_file" -O coff -o "$work/Quivrel.res.o" 2>&1) ||
        ! out=$(cd "$work" && "$windres" "${includes[@]}" "$rc_file" -O res -o "$work/Quivrel.res" 2>&1) ||
        ! out=$("$windres" -J res -i "$work/Quivrel.res" -O rc -o "$work/decoded.rc" 2>&1); then
        fail "$windres Quivrel.rc:"$'\n'"$out"
    else
        decoded="$work/decoded.rc"
        missing_parts=()
        # One "must appear" line per part of the resource script: the icon
        # group with all its images, each at planes 1 and its own depth;
        # the manifest; the version block.
        while IFS= read -r want; do
            grep -qF -- "$want" "$decoded" || missing_parts+=("$want")
        done <<EOF
"MAINICON" 14 /* RT_GROUP_ICON */
0, 1, $ico_count,	 /* Has $ico_count elements.  */
1 24 /* RT_MANIFEST */
1 VERSIONINFO
FILEVERSION $version_commas
PRODUCTVERSION $version_commas
FILEOS 0x40004
FILETYPE 0x1
BLOCK "040904E4"
VALUE "FileDescription", "Quivrel"
VALUE "ProductName", "Quivrel"
VALUE "FileVersion", "$version4"
VALUE "ProductVersion", "$version4"
VALUE "OriginalFilename", "Quivrel.exe"
VALUE "Translation", 0x409, 1252
EOF
        group=$(sed -n '/"MAINICON" 14/,/^END/p' "$decoded" | { grep -o '", 1, [0-9]*, ' || true; } |
            awk -F', ' '{ print $3 }' | tr '\n' ' ')
        [[ $group == "$(printf '%s ' "${expected_depths[@]}")" ]] ||
            missing_parts+=("icon group planes/bits: got '$group'")
        if ((${#missing_parts[@]})); then
            fail "compiled resources lack: $(printf '%s; ' "${missing_parts[@]}")"
        else
            pass "$windres Quivrel.rc (icon group, manifest, version block)"
        fi
    fi
elif have "$windres"; then
    skip "$windres needs x86_64-w64-mingw32-gcc as its preprocessor (Debian package gcc-mingw-w64-x86-64)"
else
    skip "$windres not installed (Debian packages binutils-mingw-w64-x86-64, gcc-mingw-w64-x86-64)"
fi

# windres embeds the manifest as it is; Windows refuses to start a program
# whose manifest is not well-formed XML, so at least parse it.
if have xmllint; then
    if out=$(xmllint --noout "$manifest" 2>&1); then
        pass "Quivrel.manifest is well-formed XML"
    else
        fail "Quivrel.manifest:"$'\n'"$out"
    fi
elif have python3; then
    if out=$(python3 -c 'import sys, xml.dom.minidom as m; m.parse(sys.argv[1])' "$manifest" 2>&1); then
        pass "Quivrel.manifest is well-formed XML"
    else
        fail "Quivrel.manifest:"$'\n'"$out"
    fi
else
    skip "no XML parser (xmllint or python3) to read Quivrel.manifest"
fi

# --- the Windows icon --------------------------------------------------------
# The directory the build and Windows rely on: three entries per size, each at
# 4, 8 and 32 bits per pixel with one colour plane; the 256 px entries hold
# PNG images with 8-bit RGBA pixels, the others bitmaps.
ico_ok=1
header=$(bytes "$ico" 0 6)
if [[ $header != "0 0 1 0 $ico_count 0" ]]; then
    fail "Quivrel.ico header is '$header', not an icon file with $ico_count images"
    ico_ok=0
else
    for ((i = 0; i < ico_count; i++)); do
        entry=$((6 + 16 * i))
        read -r width height colours _ <<<"$(bytes "$ico" "$entry" 4)"
        ((width == 0)) && width=256
        ((height == 0)) && height=256
        planes=$(le16 "$ico" $((entry + 4)))
        depth=$(le16 "$ico" $((entry + 6)))
        offset=$(le32 "$ico" $((entry + 12)))
        what="Quivrel.ico image $((i + 1))"
        want_size=${expected_sizes[i]} want_depth=${expected_depths[i]}
        if ((width != want_size || height != want_size || depth != want_depth || planes != 1)); then
            fail "$what is ${width}x${height}, $depth bpp, $planes planes; wanted ${want_size}x${want_size}, $want_depth bpp, 1 plane"
            ico_ok=0
            continue
        fi
        want_colours=$((want_depth == 4 ? 16 : 0))
        ((colours == want_colours)) || { fail "$what lists $colours colours, not $want_colours"; ico_ok=0; }
        if ((want_size == 256)); then
            # PNG signature, then IHDR: width, height, bit depth, colour type.
            if [[ $(bytes "$ico" "$offset" 8) != "$PNG_SIGNATURE" ]]; then
                fail "$what is not stored as PNG"
                ico_ok=0
            elif [[ $(be32 "$ico" $((offset + 16))) != 256 || $(be32 "$ico" $((offset + 20))) != 256 ||
                $(bytes "$ico" $((offset + 24)) 2) != "8 6" ]]; then
                fail "$what is not a 256x256 PNG with 8-bit RGBA pixels"
                ico_ok=0
            fi
        else
            # A BITMAPINFOHEADER whose own bit count matches the directory.
            if [[ $(le32 "$ico" "$offset") != 40 || $(le16 "$ico" $((offset + 14))) != "$want_depth" ]]; then
                fail "$what is not a $want_depth-bit bitmap"
                ico_ok=0
            fi
        fi
    done
fi
((ico_ok)) && pass "Quivrel.ico directory: $ico_count images, ${sizes[*]} px at 4/8/32 bpp, 256 px as RGBA PNG"

if have icotool; then
    validators_run=$((validators_run + 1))
    # icotool reads each image itself: a bitmap's depth from its header, a
    # PNG's from its pixels, so the 256 px entries all list as 32 bits.
    listed=$(icotool --list "$ico" 2>&1 | sed -E 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1x\2:\3/' | tr '\n' ' ')
    want=""
    for ((i = 0; i < ico_count; i++)); do
        n=${expected_sizes[i]}
        want+="${n}x$n:$((n == 256 ? 32 : expected_depths[i])) "
    done
    if [[ $listed == "$want" ]]; then
        pass "icotool --list Quivrel.ico"
    else
        fail "icotool --list Quivrel.ico gives: $listed"
    fi
else
    skip "icotool not installed (Debian package icoutils)"
fi

# --- icon theme images -------------------------------------------------------
for n in "${sizes[@]}"; do
    png="$app/icons/hicolor/${n}x${n}/apps/$APP_ID.png"
    name=${png#"$app"/}
    if [[ ! -f $png ]]; then
        fail "$name is missing"
    elif [[ $(bytes "$png" 0 8) != "$PNG_SIGNATURE" ]]; then
        fail "$name is not a PNG file"
    else
        w=$(be32 "$png" 16) h=$(be32 "$png" 20) depth_type=$(bytes "$png" 24 2)
        if ((w != n || h != n)); then
            fail "$name is ${w}x${h}"
        elif [[ $depth_type != "8 6" ]]; then
            fail "$name is not 8-bit RGBA (bit depth and colour type: $depth_type)"
        else
            pass "$name is ${n}x${n} RGBA"
        fi
    fi
done

# --- verdict -----------------------------------------------------------------
if ((validators_run == 0)); then
    fail "none of desktop-file-validate, appstreamcli, $windres and icotool could run"
fi
if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed ($validators_run of 4 validators ran)"
