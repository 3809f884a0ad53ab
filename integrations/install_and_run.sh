#!/bin/sh
# install_and_run.sh BUILD_DIR COMPONENT,... TEST_SCRIPT ARGS...: installs the named components of
# the build into a scratch prefix, as `cmake --install --prefix` does for a user, and runs
# TEST_SCRIPT PREFIX ARGS... on that tree, its library found as the guide says (LD_LIBRARY_PATH).
set -eu
build=$1
components=$2
script=$3
shift 3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
for component in $(echo "$components" | tr ',' ' '); do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
library=$(find "$prefix" -name 'libartfile.so.2')
LD_LIBRARY_PATH=$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export LD_LIBRARY_PATH
"$script" "$prefix" "$@"
