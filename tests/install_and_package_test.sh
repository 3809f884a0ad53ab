#!/bin/sh
# install_and_package_test.sh BUILD_DIR: installs the build into a scratch folder and builds the
# .debs from it, then checks what they hold: the two programs, their man pages compressed and
# clean under groff's warnings, the artfile library exporting its C API alone, and Depends
# computed from the binaries, each package's copyright file and changelog, the library registered
# by dpkg's ldconfig trigger. The library's examples are built against the installed tree with
# find_package (shared and static) and with pkg-config, and run. Where lintian is installed and the
# library goes to Debian's multiarch folder (the release build), the packages must pass it.
set -eu
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/usr" >/dev/null
for program in pixconv artkit; do
  [ -x "$work/usr/bin/$program" ] || fail "bin/$program not installed"
  page="$work/usr/share/man/man1/$program.1.gz"
  gzip -t "$page" || fail "$page is not gzip"
  warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed on $page"
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
done
"$work/usr/bin/artkit" --version | grep -q '^artkit ' || fail "installed artkit does not run"
# The C library shared, so that its security updates reach the programs.
for program in pixconv artkit; do
  readelf -d "$work/usr/bin/$program" | grep -q 'NEEDED.*\[libc\.so' || fail "bin/$program does not link the C library dynamically"
done
# Built to link the C++ runtime in, pixconv loads no shared one: the dynamic loader maps the C
# library alone.
if grep -q '^PIXCONV_STATIC_CXX_RUNTIME:BOOL=ON' "$build/CMakeCache.txt"; then
  if readelf -d "$work/usr/bin/pixconv" | grep -Eq 'NEEDED.*\[(libstdc\+\+|libgcc_s|libm)\.so'; then
    fail "bin/pixconv loads a shared C++ runtime: $(readelf -d "$work/usr/bin/pixconv" | grep NEEDED)"
  fi
fi

# The library: header, both libraries, the links, the package files.
libdir=$(dirname "$(find "$work/usr" -name libartfile.so.2.0.0)")
[ -f "$work/usr/include/artfile.h" ] || fail "include/artfile.h not installed"
for file in libartfile.a libartfile.so libartfile.so.2 pkgconfig/artfile.pc cmake/artfile/artfileConfig.cmake \
            cmake/artfile/artfileConfigVersion.cmake cmake/artfile/artfileTargets.cmake; do
  [ -e "$libdir/$file" ] || fail "$libdir/$file not installed"
done
soname=$(objdump -p "$libdir/libartfile.so.2.0.0" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libartfile.so.2 ] || fail "SONAME is '$soname'"
exported=$(nm -D --defined-only "$libdir/libartfile.so.2.0.0" | awk '$2 != "A" { print $3 }' | grep -v '^artfile_[a-z_0-9]*@@ARTFILE_2$' || true)
[ -z "$exported" ] || fail "the shared library exports more than its C API: $exported"
# A C program links it without the C++ runtime: the shared library needs the C library alone, the
# .pc names no C++ library, and the static archive's own symbols are the C API or sit in the
# namespace artfile (so that they cannot clash with a program's).
needed=$(readelf -d "$libdir/libartfile.so.2.0.0" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "$needed" = libc.so.6 ] || fail "libartfile.so.2 needs more than the C library: $needed"
! grep -q 'stdc++' "$libdir/pkgconfig/artfile.pc" || fail "artfile.pc names the C++ library"
loose=$(nm -g --defined-only "$libdir/libartfile.a" | awk 'NF == 3 { print $3 }' | grep -v -e '^artfile_' -e '^_ZNK\{0,1\}7artfile' || true)
[ -z "$loose" ] || fail "the static library defines symbols outside its API and its namespace: $loose"

# The example, built both ways against the installed tree and with pkg-config, reads a sample's
# header, decodes it to RGBA and encodes it again: the bytes pixconv writes in its smallest form.
sample="$source_dir/samples/sunset_mask.art"
expected_line="96 x 64, 288 transparent"
"$build/pixconv" "$sample" "$work/expected.art" >/dev/null || fail "pixconv fails on $sample"
check_example() {
  line=$("$1" "$sample" "$work/out.art") || fail "$1 fails"
  [ "$line" = "$expected_line" ] || fail "$1 prints '$line'"
  cmp -s "$work/out.art" "$work/expected.art" || fail "$1 encodes other bytes than pixconv writes"
}
cmake -S "$source_dir/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/usr" >/dev/null ||
  fail "find_package(artfile) does not configure"
cmake --build "$work/example" >/dev/null || fail "the example does not build with find_package"
for program in art_example art_example_static; do check_example "$work/example/$program"; done
# art_new makes a picture with both planes packed: what pixconv writes from it in mode 1.
"$work/example/art_new" "$work/new.art" >/dev/null || fail "art_new fails"
"$build/pixconv" "$work/new.art" "$work/new_again.art" 1 >/dev/null || fail "pixconv refuses art_new's picture"
cmp -s "$work/new.art" "$work/new_again.art" || fail "art_new writes other bytes than pixconv in mode 1"
PKG_CONFIG_PATH="$libdir/pkgconfig"
export PKG_CONFIG_PATH
# shellcheck disable=SC2046 # the flags are words
cc -o "$work/art_example_pc" "$source_dir/examples/art_example.c" $(pkg-config --cflags --libs artfile) \
  -Wl,-rpath,"$libdir" || fail "the example does not build with pkg-config"
check_example "$work/art_example_pc"
# shellcheck disable=SC2046
cc -o "$work/art_example_pc_static" "$source_dir/examples/art_example.c" $(pkg-config --cflags artfile) \
  "$libdir/libartfile.a" $(pkg-config --static --libs-only-l artfile | sed 's/-lartfile//') ||
  fail "the example does not build statically with pkg-config"
check_example "$work/art_example_pc_static"
[ "$(pkg-config --modversion artfile)" = 2.0.0 ] || fail "artfile.pc gives another version"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
for package in pixconv libartfile2 libartfile-dev; do
  [ "$(ls "$work"/package/"${package}"_*.deb | wc -l)" = 1 ] || fail "no $package package"
done
deb=$(ls "$work"/package/pixconv_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in *libpng16-16*) ;; *) fail "Depends lacks libpng: $depends" ;; esac
case "$depends" in *libc6*) ;; *) fail "Depends lacks libc6: $depends" ;; esac
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/pixconv ./usr/bin/artkit ./usr/share/man/man1/pixconv.1.gz ./usr/share/man/man1/artkit.1.gz; do
  echo "$contents" | grep -q " $path\$" || fail "$path missing from the package"
done
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/pixconv" 2>/dev/null | grep -q '^pixconv <infile>' || fail "packaged pixconv does not run"

runtime=$(ls "$work"/package/libartfile2_*.deb)
contents=$(dpkg-deb -c "$runtime")
echo "$contents" | grep -q '/libartfile\.so\.2\.0\.0$' || fail "libartfile2 lacks the shared library"
echo "$contents" | grep -q '/libartfile\.so\.2 -> libartfile\.so\.2\.0\.0$' || fail "libartfile2 lacks the SONAME link"
echo "$contents" | grep -q -e '\.h$' -e '\.a$' -e '/libartfile\.so ' && fail "libartfile2 holds development files"
case "$(dpkg-deb -f "$runtime" Depends)" in *libc6*) ;; *) fail "libartfile2's Depends lacks libc6" ;; esac
dpkg-deb --ctrl-tarfile "$runtime" | tar -t | grep -q shlibs || fail "libartfile2 has no shlibs file"

dev=$(ls "$work"/package/libartfile-dev_*.deb)
contents=$(dpkg-deb -c "$dev")
for path in /include/artfile.h /libartfile.a /pkgconfig/artfile.pc /cmake/artfile/artfileConfig.cmake; do
  echo "$contents" | grep -q "$path\$" || fail "libartfile-dev lacks $path"
done
echo "$contents" | grep -q '/libartfile\.so -> libartfile\.so\.2$' || fail "libartfile-dev lacks the link"
case "$(dpkg-deb -f "$dev" Depends)" in *"libartfile2 (= "*) ;; *) fail "libartfile-dev does not depend on libartfile2" ;; esac

# Each package documents itself: its copyright file in Debian's format and its changelog, whose
# first entry is the package's version.
version=$(dpkg-deb -f "$deb" Version)
for package in pixconv libartfile2 libartfile-dev; do
  file=$(ls "$work"/package/"${package}"_*.deb)
  dpkg-deb -x "$file" "$work/doc-$package"
  doc="$work/doc-$package/usr/share/doc/$package"
  head -n1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "$package has no copyright file in Debian's format"
  first=$(zcat "$doc/changelog.gz" | head -n1) || fail "$package has no changelog.gz"
  case "$first" in "pixconv ($version) "*) ;; *) fail "$package's changelog starts '$first', not version $version" ;; esac
done
# The shared library is registered by the ldconfig trigger; no maintainer script runs ldconfig.
control=$(dpkg-deb --ctrl-tarfile "$runtime" | tar -t)
[ "$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./triggers)" = "activate-noawait ldconfig" ] ||
  fail "libartfile2 has no ldconfig trigger"
for script in postinst postrm; do
  if echo "$control" | grep -q "$script\$" && dpkg-deb --ctrl-tarfile "$runtime" | tar -xO "./$script" | grep -q "^[^#]*ldconfig"; then
    fail "libartfile2's $script calls ldconfig"
  fi
done

if ! command -v lintian >/dev/null; then
  echo "lintian not installed: the packages are not linted"
elif ! echo "$libdir" | grep -q '/lib/[a-z0-9_]*-linux-gnu[a-z0-9_]*$'; then
  echo "the library is not in a multiarch folder (only the release build puts it there): the packages are not linted"
else
  lintian --fail-on error,warning "$work"/package/*.deb || fail "lintian finds fault with the packages"
fi
echo "install and package: ok"
