#!/bin/sh
# imagemagick_test.sh PREFIX SAMPLES_DIR IDENTIFY CONVERT: ImageMagick with the installed
# configuration (MAGICK_CONFIGURE_PATH) and artkit. A bare x.art is refused, never read by
# ImageMagick's own "ART" coder as a wrong picture; pixconvart:x.art is the picture, its size as
# artkit says and its pixels those of `artkit topng --rgba`; a file that is not a picture is
# refused under the prefix too.
set -eu
prefix=$1
samples=$2
identify=$3
convert=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export MAGICK_CONFIGURE_PATH="$prefix/share/pixconv/imagemagick"
[ -f "$MAGICK_CONFIGURE_PATH/policy.xml" ] || fail "the configuration is not installed under $prefix"
export PATH="$prefix/bin:$PATH"
cp "$samples"/*.art "$work/"
cp "$samples/sunset_mask.art" "$work/UPPER.ART"
printf '{"width": 96, "height": 64}\n' >"$work/json.art"

for picture in "$work"/*.art "$work"/*.ART; do
  name=$(basename "$picture")
  if "$identify" "$picture" >"$work/out" 2>/dev/null || [ -s "$work/out" ]; then
    fail "identify $name is not refused: $(cat "$work/out")"
  fi
  [ "$name" != json.art ] || continue
  size=$(artkit info "$picture" | sed -n 's/^width: //p; s/^height: //p' | paste -sd x)
  "$identify" -format '%wx%h\n' "pixconvart:$picture" >"$work/out" || fail "identify pixconvart:$name failed"
  [ "$(cat "$work/out")" = "$size" ] || fail "identify pixconvart:$name says $(cat "$work/out"), not $size"
  artkit topng --rgba "$picture" "$work/want.png" >/dev/null 2>&1
  "$convert" "$work/want.png" rgba:"$work/want.rgba"
  "$convert" "pixconvart:$picture" rgba:"$work/got.rgba" || fail "convert pixconvart:$name failed"
  cmp -s "$work/want.rgba" "$work/got.rgba" || fail "convert pixconvart:$name differs from artkit topng --rgba"
done
if "$convert" "pixconvart:$work/json.art" "$work/json.png" 2>/dev/null || [ -e "$work/json.png" ]; then
  fail "convert pixconvart:json.art makes a picture"
fi
echo PASS
