#!/usr/bin/env bash
# Cross-builds the Windows x86-64 executables on Debian 12 with MinGW-w64:
# build/windows/norvak-mcp-server.exe and build/windows/unit_tests.exe, both
# linked statically. The libraries the server links are built from Debian's
# own source packages (fetched with apt-get source) into a folder of the user's
# cache named after their source versions and this script's build steps
# (scripts/cache.sh); build/windows-deps points there, and a second run, from
# this clone or a fresh one, reuses them.
set -euo pipefail
# libtool touches standard input: a closed one fails the build.
exec </dev/null
cd "$(dirname "$0")/.."
root=$PWD
host=x86_64-w64-mingw32
jobs=$(nproc)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# --- Debian packages ---------------------------------------------------------
# Boost and nlohmann-json are header-only here and their Debian headers are
# architecture-independent; the cross build sees them through a directory of
# symlinks, never the whole of /usr/include (glibc's headers).
PACKAGES=(
  g++-mingw-w64-x86-64-posix cmake make pkg-config dpkg-dev ca-certificates
  libboost1.81-dev libboost-url1.81-dev libboost-context1.81-dev nlohmann-json3-dev
  wine64 python3 curl redis-server openssl
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# --- Source packages ---------------------------------------------------------
# hiredis comes from trixie (bookworm's has no Windows sockets); the rest from bookworm.
. scripts/cache.sh
. scripts/debian-src.sh
debsrc_enable

# The key: every source package's version and the steps that build them (the
# part of this script between this line and the project's build).
sources=(zlib/bookworm nghttp2/bookworm hiredis/trixie fmtlib/bookworm googletest/bookworm curl/bookworm)
key=()
for p in "${sources[@]}"; do key+=("$(norvak_src_version "$p")"); done
key+=("$(sed -n '/^# The key:/,/^# --- The project/p' "$0" | sha256sum)" "$($host-g++-posix -dumpfullversion)")
deps=$(norvak_dep_dir windows "${key[@]}")
prefix=$deps/prefix
norvak_link "$deps" "$root/build/windows-deps"

mkdir -p "$deps/src" "$prefix/include" "$prefix/lib" "$deps/stamps"
fetch() { debsrc_fetch "$1" "$deps/src"; }
done_already() { [ -f "$deps/stamps/$1" ]; }
mark_done() { touch "$deps/stamps/$1"; }

cross_env=(CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib)
cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DCMAKE_PREFIX_PATH="$prefix")

if ! done_already zlib; then
  d=$(fetch zlib/bookworm)
  # Debian's source has no Windows makefile; the library is its C files.
  mkdir -p "$deps/build/zlib"
  (cd "$deps/build/zlib" && rm -f ./*.o libz.a &&
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
      trees uncompr zutil; do $host-gcc-posix -O2 -c "$d/$f.c" -o "$f.o"; done &&
    $host-ar rcs libz.a ./*.o && cp "$d/zlib.h" "$d/zconf.h" "$prefix/include/" && cp libz.a "$prefix/lib/")
  mark_done zlib
fi

# cmake_dep NAME SOURCE/SUITE [CMAKE OPTIONS...]: builds and installs a
# CMake-built library into the prefix once.
cmake_dep() {
  local name=$1 package=$2
  shift 2
  done_already "$name" && return 0
  local d
  d=$(fetch "$package")
  cmake -S "$d" -B "$deps/build/$name" "${cmake_cross[@]}" "$@" >/dev/null
  cmake --build "$deps/build/$name" -j"$jobs" >/dev/null
  cmake --install "$deps/build/$name" >/dev/null
  mark_done "$name"
}
# Without clock_gettime (winpthread's) nghttp2 uses the Windows clock.
cmake_dep nghttp2 nghttp2/bookworm -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
  -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=0
cmake_dep hiredis hiredis/trixie -DDISABLE_TESTS=ON -DENABLE_SSL=OFF
cmake_dep fmt fmtlib/bookworm -DFMT_TEST=OFF -DFMT_DOC=OFF
cmake_dep googletest googletest/bookworm -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON

if ! done_already curl; then
  d=$(fetch curl/bookworm)
  # Schannel: the system's TLS and the system's trusted roots.
  (cd "$d" && ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --with-schannel --with-nghttp2="$prefix" --with-zlib="$prefix" \
      --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-librtmp \
      --without-libssh2 --disable-ldap --disable-ldaps --disable-manual --disable-docs \
      "${cross_env[@]}" CPPFLAGS="-I$prefix/include -DNGHTTP2_STATICLIB" LDFLAGS="-L$prefix/lib" >/dev/null &&
    make -s -j"$jobs" -C lib >/dev/null && make -s -C lib install >/dev/null &&
    make -s -C include install >/dev/null)
  mark_done curl
fi

# Header-only libraries from the Debian packages above.
mkdir -p "$deps/headers"
ln -sfn /usr/include/boost "$deps/headers/boost"
ln -sfn /usr/include/nlohmann "$deps/headers/nlohmann"
# The unpacked sources and the libraries' build folders are not needed again.
rm -rf "$deps/src" "$deps/build"

[ "${1:-}" = --deps-only ] && exit 0

# --- The project -------------------------------------------------------------
# Through the work tree's link, so that the compile commands name the same
# folders whatever cache folder the libraries are in (the compiler cache
# serves objects only while they do).
export NORVAK_WINDOWS_PREFIX=$root/build/windows-deps/prefix
cmake -S . -B build/windows "${norvak_ccache_args[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DNORVAK_WINDOWS_DEPS="$root/build/windows-deps" -DNORVAK_BUILD_TESTS=ON >/dev/null
cmake --build build/windows -j"$jobs"
