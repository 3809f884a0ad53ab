#!/usr/bin/env bash
# Everything the windows preset needs, from Debian's archive: the mingw-w64 cross compiler, wine to
# run what it builds, mingw zlib and GoogleTest's sources and llvm (whose llvm-dlltool reads the
# DLL's .def as MSVC's lib would) as packages, and libpng built here from Debian's own source
# package into a prefix under the build folder (nothing goes into the tree).
#   tools/windows-deps.sh [BUILD_DIR]        (default: build/windows)
# Prints the libpng version it built; build/windows/deps/libpng-version holds it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build/windows}")
deps="$build_dir/deps"
prefix="$deps/prefix"
mkdir -p "$deps"

install_missing_packages() {
  local packages=(g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev googletest libcli11-dev dpkg-dev cmake ninja-build llvm)
  local missing=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ "${#missing[@]}" -eq 0 ] && return
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update
  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
}

# apt with its own source lists and state under $deps/apt, so that the machine's own lists and
# sources stay as they are: deb-src twins of the machine's Debian sources.
private_apt_options=()
set_up_private_apt() {
  local apt="$deps/apt"
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/sources/debian-src.sources"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    # Debian's own stanzas only: another vendor's repository may have no sources to give.
    awk -v RS= -v ORS='\n\n' '/debian-archive-keyring|\/debian/' "$file" |
      sed 's/^Types:.*/Types: deb-src/' >>"$apt/sources/debian-src.sources"
  done
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  for file in "${lists[@]}"; do
    [ -e "$file" ] || continue
    grep -E '^deb[[:space:]].*/debian' "$file" | sed 's/^deb[[:space:]]/deb-src /' >>"$apt/sources/debian-src.list" || true
  done
  private_apt_options=(-o "Dir::Etc::SourceList=$apt/sources/none.list" -o "Dir::Etc::SourceParts=$apt/sources"
                       -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  : >"$apt/sources/none.list"
  apt-get "${private_apt_options[@]}" update >/dev/null
}

# Downloads and unpacks the newest source version of libpng that the archive still serves.
fetch_libpng_source() {
  local versions
  versions=$(apt-cache "${private_apt_options[@]}" showsrc libpng1.6 | awk '/^Version:/ {print $2}' |
             sort -u | sort -rV)
  [ -n "$versions" ] || { echo "windows-deps: no libpng1.6 source listed" >&2; exit 1; }
  local version
  for version in $versions; do
    rm -rf "$deps/libpng-src" && mkdir -p "$deps/libpng-src"
    if (cd "$deps/libpng-src" && apt-get "${private_apt_options[@]}" source -q libpng1.6="$version" >/dev/null 2>&1); then
      echo "$version" >"$deps/libpng-version.next"
      return
    fi
    echo "windows-deps: libpng1.6 $version is listed but does not download; trying an older one" >&2
  done
  echo "windows-deps: no libpng1.6 source downloads" >&2
  exit 1
}

build_libpng() {
  local source
  source=$(find "$deps/libpng-src" -mindepth 1 -maxdepth 1 -type d -name 'libpng*' | head -n 1)
  rm -rf "$deps/libpng-build"
  cmake -S "$source" -B "$deps/libpng-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=ON -DSKIP_INSTALL_PROGRAMS=ON \
    -DSKIP_INSTALL_FILES=ON >"$deps/libpng-build.log"
  nice -n 10 cmake --build "$deps/libpng-build" -j2 >>"$deps/libpng-build.log"
  cmake --install "$deps/libpng-build" >>"$deps/libpng-build.log"
  mv "$deps/libpng-version.next" "$deps/libpng-version"
}

# GoogleTest from the sources Debian's googletest package ships, built with the same toolchain.
build_googletest() {
  rm -rf "$deps/googletest-build"
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >"$deps/googletest-build.log"
  nice -n 10 cmake --build "$deps/googletest-build" -j2 >>"$deps/googletest-build.log"
  cmake --install "$deps/googletest-build" >>"$deps/googletest-build.log"
  dpkg-query -W -f='${Version}\n' googletest >"$deps/googletest-version"
}

# Header-only CLI11 as Debian ships it, beside the other libraries, so that the cross build finds
# it without the host's own include folder.
copy_cli11() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  rm -rf "$prefix/include/CLI" "$prefix/share/cmake/CLI11"
  cp -r /usr/include/CLI "$prefix/include/"
  cp -r /usr/share/cmake/CLI11 "$prefix/share/cmake/"
}

install_missing_packages
copy_cli11
if [ ! -s "$deps/libpng-version" ] || [ ! -e "$prefix/lib/libpng.a" ]; then
  set_up_private_apt
  fetch_libpng_source
  build_libpng
fi
if [ "$(cat "$deps/googletest-version" 2>/dev/null)" != "$(dpkg-query -W -f='${Version}' googletest)" ] ||
   [ ! -e "$prefix/lib/libgtest.a" ]; then
  build_googletest
fi
echo "libpng $(cat "$deps/libpng-version") (Debian source package libpng1.6) and GoogleTest $(cat "$deps/googletest-version") in $prefix"
