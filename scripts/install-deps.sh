#!/usr/bin/env bash
# Installs every Debian package the build, the server and the tests need,
# then builds the static libcurl the server links (scripts/build-curl.sh).
# Safe to run again; it only adds what is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config ca-certificates ccache
  libboost1.81-dev libboost-url1.81-dev libboost-context1.81-dev
  libnghttp2-dev nlohmann-json3-dev libfmt-dev libhiredis-dev
  media-types
  dpkg-dev libssl-dev libgnutls28-dev zlib1g-dev
)
TEST_PACKAGES=(
  libgtest-dev googletest curl redis-server python3 python3-h2 nodejs npm nginx-light procps openssl
  clang-14 libclang-rt-14-dev
)
# bench/run.sh: a local backend stand-in (nginx, python3), curl for the upload, /proc readers.
BENCH_PACKAGES=(
  curl python3 nginx-light procps libjemalloc2 libmimalloc2.0
)

# scripts/build-image.sh: buildah builds the image FROM scratch; the image takes
# the CA bundle and the MIME table from ca-certificates and media-types (above),
# the libraries' copyright files by dpkg; python3 names the image in its archive.
IMAGE_PACKAGES=(
  buildah binutils python3
)

want=("${PACKAGES[@]}")
case "${1:-}" in
  --tests) want+=("${TEST_PACKAGES[@]}") ;;
  --bench) want+=("${BENCH_PACKAGES[@]}") ;;
  --image) want+=("${IMAGE_PACKAGES[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# node and npm may come from outside Debian's packages on some machines; keep those.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
clean=()
for p in "${missing[@]}"; do [ -n "$p" ] && clean+=("$p"); done

if [ ${#clean[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${clean[@]}"
fi

"$(dirname "$0")/build-curl.sh"
