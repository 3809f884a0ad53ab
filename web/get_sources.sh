#!/usr/bin/env bash
# Unpacks Debian's source packages of libpng and zlib into DEST (default build/wasm-sources), for
# the wasm build: the same libpng code as artkit, compiled with emscripten. The deb-src entries
# are derived from the system's own Debian entries and kept under DEST, so the system's apt
# configuration is left as it was. Does nothing when both are there already.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=$(realpath -m "${1:-build/wasm-sources}")
if [ -f "$dest/libpng/png.h" ] && [ -f "$dest/zlib/zlib.h" ]; then exit 0; fi

apt_dir="$dest/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for file in /etc/apt/sources.list.d/*.sources; do
  [ -e "$file" ] && grep -q 'debian' "$file" || continue
  sed 's/^Types: *deb$/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list.d/legacy.list"
fi
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" update

# Each package as the installed library was built from where the archive has it, else the
# newest version whose files can be had (a mirror may list a version it does not hold yet).
installed_source_version() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true; }
listed_versions() { apt-cache "${apt_options[@]}" madison "$1" | awk -F'|' '/Sources/ {gsub(/ /, "", $2); print $2}' | sort -ruV; }
fetch() {
  local package=$1 installed=$2 folder=$3 version
  for version in $installed $(listed_versions "$package"); do
    rm -rf "$dest/work-$folder"
    mkdir -p "$dest/work-$folder"
    if (cd "$dest/work-$folder" && apt-get "${apt_options[@]}" source "$package=$version"); then
      rm -rf "${dest:?}/$folder"
      mv "$(find "$dest/work-$folder" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dest/$folder"
      rm -rf "$dest/work-$folder"
      echo "$package $version" >"$dest/$folder/SOURCE_VERSION"
      return 0
    fi
  done
  echo "no source package of $package could be had" >&2
  return 1
}
fetch libpng1.6 "$(installed_source_version libpng16-16)" libpng
fetch zlib "$(installed_source_version zlib1g)" zlib
