#!/bin/sh
# wheel_test.sh PREFIX PYTHON PYPROJECT MODULE SAMPLES_DIR: builds the plugin's wheel offline
# (python3 -m build --wheel --no-isolation) from a copy of its sources, installs it with pip into
# a venv (Debian's Python refuses system-wide pip installs; the venv sees Debian's Pillow), and
# opens a sample through it there, the library as the system's loader finds it.
set -eu
python=$2
pyproject=$3
module=$4
samples=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/source"
cp "$pyproject" "$module" "$work/source/"
"$python" -m build --wheel --no-isolation --outdir "$work/dist" "$work/source" >"$work/build.log" 2>&1 ||
  fail "the wheel is not built: $(tail -5 "$work/build.log")"
wheel=$(ls "$work"/dist/pixconv_art-*-py3-none-any.whl) || fail "no pure-Python wheel"
"$python" -m venv --system-site-packages --without-pip "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-deps --no-index "$wheel" || fail "pip does not install $wheel"
cd "$work"
"$work/venv/bin/python" - "$samples/sunset_mask.art" "$module" <<'PY' || fail "the installed wheel does not work"
import filecmp, sys, sysconfig
import pixconv_art
from PIL import Image
assert pixconv_art.__file__.startswith(sysconfig.get_paths()["purelib"]), pixconv_art.__file__
assert filecmp.cmp(pixconv_art.__file__, sys.argv[2], shallow=False), "the wheel's module differs from the source"
with Image.open(sys.argv[1]) as picture:
    picture.load()
    assert picture.format == "ART" and picture.size == (96, 64) and picture.mode == "RGBA", picture
PY
echo PASS
