# Sourced by the build scripts: where built things are kept between runs.
#
# Everything lives outside the work tree, under the user's cache folder, so a
# fresh clone on the same machine starts warm: ccache's objects for every
# build of the project (normal, fuzz, sanitizer, Windows, image), and the
# static libraries built from Debian's source packages, each in a folder
# named after its source version and build options.
#
#   NORVAK_CACHE                  the cache root
#   norvak_ccache_args            CMake arguments that put ccache in front of
#                                 the compilers (empty when ccache is missing)
#   norvak_dep_dir NAME KEY...    prints the folder for a dependency built
#                                 with that key (the key is hashed)
#   norvak_link DIR LINK          makes the work tree's LINK point at DIR

NORVAK_CACHE=${NORVAK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/norvak-mcp-server}
mkdir -p "$NORVAK_CACHE"

# Paths are hashed relative to the work tree, so two clones (or worktrees)
# share every object; the compile directory is not hashed into debug builds.
export CCACHE_DIR=${CCACHE_DIR:-$NORVAK_CACHE/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
norvak_ccache_args=()
if command -v ccache >/dev/null 2>&1; then
  norvak_ccache_args=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

norvak_dep_dir() {
  local name=$1
  shift
  echo "$NORVAK_CACHE/deps/$name-$(printf '%s\n' "$@" | sha256sum | cut -c1-16)"
}

# The .dsc name (package and version) that apt-get source would fetch for
# PACKAGE/SUITE; deb-src must be enabled (debsrc_enable).
norvak_src_version() {
  apt-get source --print-uris -qq "$1" 2>/dev/null | awk '{print $2}' | grep '\.dsc$' | head -n1
}

norvak_link() {
  local target=$1 link=$2
  mkdir -p "$(dirname "$link")"
  if [ -L "$link" ] || [ ! -e "$link" ]; then
    ln -sfn "$target" "$link"
  else
    rm -rf "$link" && ln -sfn "$target" "$link"
  fi
}
