#!/bin/sh
# install_and_package_test.sh BUILD_DIR: installs the build into a scratch folder and builds the
# .deb from it, then checks what both hold: the two programs, their man pages compressed and
# clean under groff's warnings, and Depends computed from the binaries.
set -eu
build=$1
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

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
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
echo "install and package: ok"
