#!/bin/sh
# gdk_pixbuf_test.sh PREFIX SAMPLES_DIR ARTKIT LOAD_TEST QUERY_LOADERS [PRELOAD]: the installed
# loader, headless, in a private GDK_PIXBUF_MODULE_FILE and XDG_DATA_HOME. Every sample and
# generated picture loads with the pixels of `artkit topng --rgba` (from the file, in chunks; an 8
# MiB file too), and at a smaller size with those of `artkit topng --size`; damaged files and JSON
# named .art give an error; gdk-pixbuf-thumbnailer makes a thumbnail, and so does the thumbnailer
# entry, run as a file manager runs it. PRELOAD: a sanitizer runtime the host programs need
# to load an instrumented loader.
set -eu
prefix=$1
samples=$2
artkit=$3
load_test=$4
query_loaders=$5
preload=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
host() { LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 "$@"; }

module=$(find "$prefix" -name libpixbufloader-pixconv-art.so)
[ -n "$module" ] || fail "the loader is not installed under $prefix"
host "$query_loaders" "$module" >"$work/loaders.cache"
grep -q '"pixconv-art"' "$work/loaders.cache" || fail "gdk-pixbuf-query-loaders does not list the loader"
export GDK_PIXBUF_MODULE_FILE="$work/loaders.cache"
mkdir -p "$work/data/mime/packages"
cp "$prefix/share/mime/packages/pixconv-art.xml" "$work/data/mime/packages/"
update-mime-database "$work/data/mime" 2>/dev/null
export XDG_DATA_HOME="$work/data"

# Pictures: the samples, and files the samples do not show.
mkdir "$work/good" "$work/bad"
cp "$samples"/*.art "$work/good/"
cp "$samples/noise_raw.art" "$work/good/no_suffix"
head -c 5000 "$samples/stripes_packed.art" >"$work/good/ends_in_rows.art"
head -c 300 "$samples/noise_raw.art" >"$work/good/ends_in_palette.art"
{ head -c 1 "$samples/sunset_mask.art"; printf '\002'; tail -c +3 "$samples/sunset_mask.art"; } >"$work/good/has_mask_2.art"
cp "$samples/sunset_mask.art" "$work/good/eight_mib.art"
head -c 8388608 /dev/urandom >>"$work/good/eight_mib.art"
{ printf '{\000\001\000\001\000\000\000'; head -c 768 /dev/zero; printf '\007'; } >"$work/good/one_pixel.art"

printf '{"width": 96, "height": 64}\n' >"$work/bad/json.art"
printf '{\001\101\001\310\000\001\001' >"$work/bad/too_large.art"
printf '{\000\050\200\036\000\000\000' >"$work/bad/negative_width.art"
printf '{\000\050' >"$work/bad/ends_in_header.art"
: >"$work/bad/empty.art"
{ printf '{\000\000\000\036\000\000\000'; head -c 768 /dev/zero; } >"$work/bad/no_pixels.art"

for picture in "$work"/good/*; do
  "$artkit" topng --rgba "$picture" "$picture.png" >/dev/null
  "$load_test" same "$picture" "$picture.png" || fail "$picture"
  "$artkit" topng --size 40 "$picture" "$picture.40.png" >/dev/null
  "$load_test" scaled "$picture" "$picture.40.png" || fail "$picture at 40"
done
"$load_test" header "$samples/sunset_mask.art"
for file in "$work"/bad/*; do
  "$load_test" refuse "$file" || fail "$file"
done

# The thumbnailer of gdk-pixbuf's own package, as a file manager runs it.
host gdk-pixbuf-thumbnailer -s 128 "$samples/stripes_packed.art" "$work/thumbnail.png" ||
  fail "gdk-pixbuf-thumbnailer failed"
"$load_test" size "$work/thumbnail.png" 128 80

# The thumbnailer entry's command line, run as a file manager runs it, with the installed artkit:
# 96 x 64 at 256 keeps its size and pixels; at 48 it is halved, 2 x 2 blocks averaged.
entry="$prefix/share/thumbnailers/pixconv-art.thumbnailer"
grep -qx 'MimeType=image/x-pixconv-art;' "$entry" || fail "the entry is not for image/x-pixconv-art"
thumbnail() {  # SIZE OUT
  command=$(sed -n 's/^Exec=//p' "$entry" |
    sed "s|%i|$samples/sunset_mask.art|; s|%u|file://$samples/sunset_mask.art|; s|%o|$2|; s|%s|$1|")
  PATH="$prefix/bin:$PATH" sh -c "$command" || fail "the entry's command failed: $command"
}
thumbnail 256 "$work/entry_256.png"
"$load_test" same "$samples/sunset_mask.art" "$work/entry_256.png"
thumbnail 48 "$work/entry_48.png"
"$artkit" topng --rgba "$samples/sunset_mask.art" "$work/sunset.png"
"$load_test" halved "$work/sunset.png" "$work/entry_48.png"
echo PASS
