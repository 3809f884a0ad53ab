#!/bin/sh
# qt_test.sh PREFIX SAMPLES_DIR ARTKIT QT_TEST PLUGIN_SUBDIR: the installed Qt plugin, found through
# QT_PLUGIN_PATH, headless. Every sample and generated picture reads with the pixels of
# `artkit topng --rgba` (an 8 MiB file too), by suffix and by content; JSON named .art and damaged
# files are refused; pictures written read back the same, indexed ones as the same file's picture
# (artkit diff), transparent entries as mask 0; a colour off the 6-bit grid is not written.
set -eu
prefix=$1
samples=$2
artkit=$3
qt_test=$4
export QT_PLUGIN_PATH="$prefix/$5" QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$QT_PLUGIN_PATH/imageformats/libpixconv_art.so" ] || fail "the plugin is not installed in $QT_PLUGIN_PATH"

mkdir "$work/good" "$work/bad" "$work/out"
cp "$samples"/*.art "$work/good/"
head -c 5000 "$samples/stripes_packed.art" >"$work/good/ends_in_rows.art"
cp "$samples/sunset_mask.art" "$work/good/eight_mib.art"
head -c 8388608 /dev/urandom >>"$work/good/eight_mib.art"
printf '{"width": 96, "height": 64}\n' >"$work/bad/json.art"
printf '{\001\101\001\310\000\001\001' >"$work/bad/too_large.art"
printf '{\000\050' >"$work/bad/ends_in_header.art"
: >"$work/bad/empty.art"

for picture in "$work"/good/*; do
  "$artkit" topng --rgba "$picture" "$picture.png" >/dev/null 2>&1
  "$qt_test" same "$picture" "$picture.png"
  name=$(basename "$picture" .art)
  "$qt_test" write "$picture" "$work/out/$name.art"
done
for file in "$work"/bad/*; do
  "$qt_test" refuse "$file"
done
cp "$samples/noise_raw.art" "$work/no_suffix"
"$qt_test" content "$work/no_suffix"
# A picture without a mask plane keeps its indexes and palette: the same picture as artkit sees it.
"$artkit" diff "$samples/noise_raw.art" "$work/out/noise_raw.art" >/dev/null || fail "noise_raw.art written back differs"
"$qt_test" off_grid "$work/out/off_grid.art"
[ ! -s "$work/out/off_grid.art" ] || fail "an image off the grid left a file"
"$qt_test" indexed_alpha "$work/out/indexed_alpha.art"
echo PASS
