#!/bin/sh
# mime_test.sh PREFIX SAMPLES_DIR: the installed file type, as a file manager and `file` see it.
# In a private XDG_DATA_HOME holding PREFIX/share/mime/packages, update-mime-database, then
# `gio info` and `xdg-mime query filetype` type the pictures as image/x-pixconv-art (any case of
# suffix, or none, and an 8 MiB one) and leave JSON, RTF and random bytes the type they had
# without the definition; `file -m` with the shipped fragment likewise, with each plane's storage.
set -eu
prefix=$1
samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
type=image/x-pixconv-art

mkdir -p "$work/with/mime/packages" "$work/without/mime" "$work/files"
cp "$prefix/share/mime/packages/pixconv-art.xml" "$work/with/mime/packages/"
update-mime-database "$work/with/mime" 2>/dev/null

files=$work/files
cp "$samples/sunset_mask.art" "$files/lower.art"
cp "$samples/noise_raw.art" "$files/UPPER.ART"
cp "$samples/stripes_packed.art" "$files/Mixed.Art"
cp "$samples/stripes_raw.art" "$files/no_suffix"
# A picture followed by junk up to 8 MiB: only the header decides.
cp "$samples/noise_raw.art" "$files/big_no_suffix"
head -c 8388608 /dev/zero >>"$files/big_no_suffix"
# Headers the rule takes that no sample has: 0 x 0, has-mask 0 with mask flag 1, 32767 wide.
printf '{\000\000\000\000\000\000\000' >"$files/empty_picture"
printf '{\000\050\000\036\000\000\001' >"$files/mask_flag_only"
printf '{\001\377\177\001\000\001\001' >"$files/widest"
pictures="lower.art UPPER.ART Mixed.Art no_suffix big_no_suffix empty_picture mask_flag_only widest"

# Texts and bytes that must keep their type: JSON and RTF open with '{' too.
printf '{"width": 96, "height": 64}\n' >"$files/data.json"
printf '{"width": 96}\n' >"$files/json_no_suffix"
printf '{}' >"$files/empty_object"
printf '{\n  "a": [1, 2]\n}\n' >"$files/indented_json"
printf '{\\rtf1\\ansi hello}\n' >"$files/letter.rtf"
printf '{\\rtf1\\ansi hello}\n' >"$files/rtf_no_suffix"
# Headers one rule short: has-mask 2, negative width, negative height, a flag of 2.
printf '{\002\050\000\036\000\000\000' >"$files/has_mask_2"
printf '{\000\050\200\036\000\000\000' >"$files/negative_width"
printf '{\000\050\000\036\200\000\000' >"$files/negative_height"
printf '{\000\050\000\036\000\002\000' >"$files/pixel_flag_2"
printf '{\000\050\000\036\000\000\002' >"$files/mask_flag_2"
head -c 4096 /dev/urandom | tr '{' 'x' >"$files/random_bytes"
others="data.json json_no_suffix empty_object indented_json letter.rtf rtf_no_suffix has_mask_2 negative_width
        negative_height pixel_flag_2 mask_flag_2 random_bytes"

gio_type() { XDG_DATA_HOME=$work/$1 gio info -a standard::content-type "$files/$2" | sed -n 's/^ *standard::content-type: //p'; }
xdg_type() { XDG_DATA_HOME=$work/$1 xdg-mime query filetype "$files/$2" 2>/dev/null | sed 's/;.*//'; }
magic_type() { file -b --mime-type -m "$prefix/share/pixconv/pixconv-art.magic:/usr/share/misc/magic" "$files/$1"; }

for name in $pictures; do
  for query in gio_type xdg_type; do
    got=$($query with "$name")
    [ "$got" = "$type" ] || fail "$query $name: $got, not $type"
  done
  got=$(magic_type "$name")
  [ "$got" = "$type" ] || fail "file -m $name: $got, not $type"
done
for name in $others; do
  for query in gio_type xdg_type; do
    before=$($query without "$name")
    after=$($query with "$name")
    [ "$after" = "$before" ] || fail "$query $name: $after with the definition, $before without"
  done
  before=$(file -b --mime-type "$files/$name")
  after=$(magic_type "$name")
  [ "$after" = "$before" ] || fail "file -m $name: $after with the fragment, $before without"
done

# A JSON file named .art is typed by its suffix, as any file with a known suffix is.
printf '{"a": 1}\n' >"$files/json.art"
got=$(gio_type with json.art)
[ "$got" = "$type" ] || fail "gio json.art: $got, not $type by its suffix"

# What `file` prints: size, mask, each plane's storage.
describe() { file -b -m "$prefix/share/pixconv/pixconv-art.magic:/usr/share/misc/magic" "$files/$1"; }
check_text() {
  got=$(describe "$1")
  [ "$got" = "$2" ] || fail "file -m $1: '$got', not '$2'"
}
check_text lower.art '.ART paletted picture, 96 x 64, with mask plane, pixels packed, mask packed'
check_text UPPER.ART '.ART paletted picture, 40 x 30, pixels raw'
check_text no_suffix '.ART paletted picture, 320 x 200, with mask plane, pixels raw, mask raw'
check_text mask_flag_only '.ART paletted picture, 40 x 30, pixels raw'
check_text widest '.ART paletted picture, 32767 x 1, with mask plane, pixels packed, mask packed'
echo "PASS"
