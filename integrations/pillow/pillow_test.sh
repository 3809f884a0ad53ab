#!/bin/sh
# pillow_test.sh PREFIX PYTHON TESTS ARTKIT SAMPLES_DIR: pytest on the module installed in PREFIX,
# found through PYTHONPATH as the guide says, the library as the system's loader finds it.
set -eu
prefix=$1
export PYTHONPATH="$prefix/lib/python3/dist-packages" ARTKIT=$4 SAMPLES_DIR=$5
exec "$2" -m pytest -q -p no:cacheprovider "$3"
