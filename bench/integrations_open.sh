#!/bin/sh
# Opening .ART pictures through the gdk-pixbuf loader, the Qt plugin and the Pillow plugin against
# PNGs of the same pictures, side by side in one run, and a thumbnail through the thumbnailer
# entry's command against gdk-pixbuf-thumbnailer on the PNG. A benchmark, not a test:
#
#   bench/integrations_open.sh BUILD_DIR [FILE.art...]
#
# BUILD_DIR: a build configured with -DPIXCONV_INTEGRATIONS=ON and built. Default files:
# samples/stripes_packed.art (320 x 200) and bench/corpus/*.art. The library, artkit and the three
# plugins are installed into a scratch prefix and found as docs/integrations.md says. Each PNG
# holds what artkit topng gives: indexed without a mask plane, RGBA with one. Prints per file the
# median microseconds of a load for each and the ratio .ART / PNG, then the totals.
set -eu
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- "$here/samples/stripes_packed.art" "$here"/bench/corpus/*.art
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
for component in runtime programs mime gdk_pixbuf qt python thumbnailer; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
export XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
update-mime-database "$prefix/share/mime"
LD_LIBRARY_PATH=$(dirname "$(find "$prefix" -name libartfile.so.2)")
export LD_LIBRARY_PATH
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" "$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"/*.so \
  "$(find "$prefix" -name libpixbufloader-pixconv-art.so)" >"$work/loaders.cache"
export GDK_PIXBUF_MODULE_FILE="$work/loaders.cache"
export QT_PLUGIN_PATH="$(dirname "$(find "$prefix" -type d -name imageformats)")" QT_QPA_PLATFORM=offscreen
export PYTHONPATH="$prefix/lib/python3/dist-packages"
artkit="$prefix/bin/artkit"

mkdir "$work/files"
for art in "$@"; do
  cp "$art" "$work/files/"
  name=$(basename "$art" .art)
  mask=$(od -An -tu1 -j1 -N1 "$art" | tr -d ' ')
  [ "$mask" = 0 ] && rgba= || rgba=--rgba
  "$artkit" topng $rgba "$art" "$work/files/$name.png" >/dev/null
done

# side_by_side HOST PROGRAM...: each file's .ART and PNG times and their ratio, then the totals.
# Each .ART file is timed just before its PNG, in one run of the program, so that a change in
# the machine's load falls on both alike.
side_by_side() {
  host=$1
  shift
  for art in "$work"/files/*.art; do printf '%s\0%s\0' "$art" "${art%.art}.png"; done | xargs -0 "$@" |
    paste - - | awk -v host="$host" '
    { n = split($1, p, "/"); art += $2; png += $4
      printf "%s %s: .ART %.0f us, PNG %.0f us, ratio %.2f\n", host, p[n], $2, $4, $2 / $4 }
    END { printf "%s, all %d files: .ART %.2f ms, PNG %.2f ms, ratio %.2f\n", host, NR, art / 1000, png / 1000, art / png }'
}
side_by_side gdk-pixbuf "$build/integrations/gdk-pixbuf/pixbuf_open_bench"
side_by_side Qt "$build/integrations/qt/qt_open_bench"
side_by_side Pillow /usr/bin/python3 "$here/bench/pillow_open.py"

# Thumbnails at 128 of the first file given, each command run 20 times as a file manager runs it.
entry=$(sed -n 's/^Exec=//p' "$prefix/share/thumbnailers/pixconv-art.thumbnailer")
first="$work/files/$(basename "$1")"
timed() {  # LABEL COMMAND: the mean milliseconds of 20 runs
  start=$(date +%s%N)
  for _ in $(seq 20); do sh -c "$2"; done
  echo "$(( ($(date +%s%N) - start) / 20000 ))" >"$work/$1.ms"
}
timed entry "PATH=$prefix/bin:\$PATH $(echo "$entry" | sed "s|%s|128|; s|%i|$first|; s|%o|$work/entry.png|")"
timed pixbuf "gdk-pixbuf-thumbnailer -s 128 ${first%.art}.png $work/pixbuf.png"
echo "thumbnail of $(basename "$first") at 128: the entry (artkit topng --size) $(cat "$work/entry.ms") us," \
  "gdk-pixbuf-thumbnailer on the PNG $(cat "$work/pixbuf.ms") us"
