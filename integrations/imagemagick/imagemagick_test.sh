#!/bin/sh
# imagemagick_test.sh PREFIX SAMPLES_DIR IDENTIFY CONVERT GM: ImageMagick (IDENTIFY, CONVERT) and
# GraphicsMagick (GM) each with its configuration installed in PREFIX (MAGICK_CONFIGURE_PATH) and
# artkit. A bare x.art is refused, never read by a coder of the program's own as a wrong picture;
# pixconvart:x.art is the picture, its size as artkit says and its pixels those of
# `artkit topng --rgba`; a file that is not a picture is refused under the prefix too. The guide's
# pipe, `artkit topng --rgba --no-sync x.art - | convert png:- ...`, gives the same pixels.
set -eu
prefix=$1
samples=$2
im_identify=$3
im_convert=$4
gm=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export PATH="$prefix/bin:$PATH"
cp "$samples"/*.art "$work/"
cp "$samples/sunset_mask.art" "$work/UPPER.ART"
cp "$samples/noise_raw.art" "$work/a name's.art"
printf '{"width": 96, "height": 64}\n' >"$work/json.art"
for picture in "$work"/*.art "$work"/*.ART; do
  [ "$(basename "$picture")" = json.art ] && continue
  artkit topng --rgba "$picture" "$work/want.png" >/dev/null 2>&1
  "$im_convert" "$work/want.png" rgba:"$picture.want"
done

# The programs as one command each, so that both hosts run the same checks.
im_identify() { "$im_identify" "$@"; }
im_convert() { "$im_convert" "$@"; }
gm_identify() { "$gm" identify "$@"; }
gm_convert() { "$gm" convert "$@"; }

for host in im gm; do
  case $host in
    im) folder=imagemagick files="policy.xml delegates.xml" ;;
    gm) folder=graphicsmagick files=delegates.mgk ;;
  esac
  export MAGICK_CONFIGURE_PATH="$prefix/share/pixconv/$folder"
  for file in $files; do
    [ -f "$MAGICK_CONFIGURE_PATH/$file" ] || fail "$MAGICK_CONFIGURE_PATH/$file is not installed"
  done
  for picture in "$work"/*.art "$work"/*.ART; do
    name="$(basename "$picture") ($host)"
    if ${host}_identify "$picture" >"$work/out" 2>/dev/null || [ -s "$work/out" ]; then
      fail "identify $name is not refused: $(cat "$work/out")"
    fi
    [ "$(basename "$picture")" != json.art ] || continue
    size=$(artkit info "$picture" | sed -n 's/^width: //p; s/^height: //p' | paste -sd x)
    ${host}_identify -format '%wx%h\n' "pixconvart:$picture" >"$work/out" || fail "identify pixconvart:$name failed"
    [ "$(cat "$work/out")" = "$size" ] || fail "identify pixconvart:$name says $(cat "$work/out"), not $size"
    rm -f "$work/got.rgba"
    ${host}_convert "pixconvart:$picture" rgba:"$work/got.rgba" || fail "convert pixconvart:$name failed"
    cmp -s "$picture.want" "$work/got.rgba" || fail "convert pixconvart:$name differs from artkit topng --rgba"
  done
  # Without any configuration, through a pipe, as the guide gives it.
  MAGICK_CONFIGURE_PATH= artkit topng --rgba --no-sync "$work/sunset_mask.art" - |
    MAGICK_CONFIGURE_PATH= ${host}_convert png:- rgba:"$work/got.rgba"
  cmp -s "$work/sunset_mask.art.want" "$work/got.rgba" || fail "artkit topng ... - | convert png:- ($host) differs"
  if ${host}_convert "pixconvart:$work/json.art" "$work/json.png" 2>/dev/null || [ -e "$work/json.png" ]; then
    fail "$host: convert pixconvart:json.art makes a picture"
  fi
done
echo PASS
