#!/bin/sh
# packages_test.sh BUILD_DIR SAMPLES_DIR ARTKIT PIXBUF_LOAD_TEST QUERY_LOADERS PYTHON QT_TEST QT_PLUGINS
#   IDENTIFY CONVERT GM:
# builds the .debs, checks the integrations' packages (architecture, contents, no maintainer
# scripts: the hosts' own file triggers do the work; lintian clean where it is installed), unpacks them with the library's package
# into a scratch root (not installed into this machine) and runs each integration's test on it.
set -eu
build=$1
samples=$2
artkit=$3
pixbuf_load_test=$4
query_loaders=$5
python=$6
qt_test=$7
qt_plugins=$8
imagemagick_identify=$9
imagemagick_convert=${10}
graphicsmagick=${11}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
check() {  # PACKAGE ARCHITECTURE PATH...
  package=$1
  architecture=$2
  shift 2
  deb=$(ls "$work"/package/"$package"_*.deb) || fail "no $package package"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] || fail "$package is not Architecture: $architecture"
  for path in "$@"; do
    dpkg-deb -c "$deb" | grep -q " \./usr/$path\$" || fail "$package lacks /usr/$path"
  done
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'preinst|postinst|prerm|postrm|triggers' || true)
  [ -z "$scripts" ] || fail "$package has maintainer scripts: $scripts"
  dpkg-deb -x "$deb" "$work/root"
}
check pixconv-art-mime all share/mime/packages/pixconv-art.xml share/pixconv/pixconv-art.magic
check pixconv-art-thumbnailer all share/thumbnailers/pixconv-art.thumbnailer
check pixconv-art-pixbuf-loader "$(dpkg --print-architecture)" \
  "$(pkg-config --define-variable=prefix=/usr --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0 | sed 's|^/usr/||')/libpixbufloader-pixconv-art.so"
check python3-pixconv-art all lib/python3/dist-packages/pixconv_art.py
check pixconv-art-qt6-plugin "$(dpkg --print-architecture)" "$qt_plugins/imageformats/libpixconv_art.so"
check pixconv-art-imagemagick all share/pixconv/imagemagick/policy.xml share/pixconv/imagemagick/delegates.xml \
  share/pixconv/graphicsmagick/delegates.mgk
case "$(dpkg-deb -f "$work"/package/python3-pixconv-art_*.deb Depends)" in
  *libartfile2*python3:any*) ;;
  *) fail "python3-pixconv-art does not depend on libartfile2 and python3:any" ;;
esac
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$work"/package/pixconv-art-*.deb "$work"/package/python3-pixconv-art_*.deb ||
    fail "lintian finds fault with the integrations' packages"
else
  echo "lintian not installed: the integrations' packages are not linted"
fi
dpkg-deb -x "$(ls "$work"/package/libartfile2_*.deb)" "$work/root"
dpkg-deb -x "$(ls "$work"/package/pixconv_*.deb)" "$work/root"

prefix="$work/root/usr"
LD_LIBRARY_PATH=$(dirname "$(find "$prefix" -name libartfile.so.2)")
export LD_LIBRARY_PATH
sh "$here/mime/mime_test.sh" "$prefix" "$samples" >/dev/null
sh "$here/gdk-pixbuf/gdk_pixbuf_test.sh" "$prefix" "$samples" "$artkit" "$pixbuf_load_test" "$query_loaders" >/dev/null
sh "$here/pillow/pillow_test.sh" "$prefix" "$python" "$here/pillow/test_pixconv_art.py" "$artkit" "$samples" >/dev/null
sh "$here/qt/qt_test.sh" "$prefix" "$samples" "$artkit" "$qt_test" "$qt_plugins" >/dev/null
sh "$here/imagemagick/imagemagick_test.sh" "$prefix" "$samples" "$imagemagick_identify" "$imagemagick_convert" \
  "$graphicsmagick" >/dev/null
echo PASS
