#!/usr/bin/env bash
# Builds the server's container image FROM scratch (Containerfile): a Release
# build of the server in build/image-release, then an image root holding only
# what the server needs at run time (build/image/rootfs):
#
#   /usr/local/bin/norvak-mcp-server  the server, stripped
#   the shared libraries it loads, and the dynamic loader (glibc's name
#     resolution, /etc/hosts and DNS, is built into libc.so.6 since 2.34, so
#     no NSS module is needed; a static glibc binary would still load those
#     at run time, which is why the binary stays dynamic)
#   /etc/ssl/certs/ca-certificates.crt, /etc/mime.types, /etc/nsswitch.conf
#   /etc/passwd, /etc/group          root and nonroot (uid and gid 65532)
#   /tmp                             mode 1777: the relay spools uploads here
#   /usr/share/doc/*/copyright       of the packages whose libraries are inside
#
# and builds the image with buildah (podman or docker when buildah is not
# there). Results: the local image norvak-mcp-server:<version> (the version the
# binary reports with --version) and build/norvak-mcp-server-<version>.oci.tar,
# an OCI archive that podman load, docker load (Docker 25 and later) and
# skopeo copy take as it is.
#
#   scripts/build-image.sh [--store DIR]
#
# --store DIR: keep the image in a container store of its own under DIR (vfs
# driver) instead of the machine's default one; the image test uses it, so
# that its runs leave the machine's images alone.
#
# Labels: org.opencontainers.image.version, .source (NORVAK_IMAGE_SOURCE, else
# the origin remote's URL, else this work tree) and .revision (the commit).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

store=()
while [ $# -gt 0 ]; do
  case "$1" in
    --store)
      [ $# -ge 2 ] || { echo "build-image.sh: --store needs a folder" >&2; exit 2; }
      mkdir -p "$2"
      dir=$(cd "$2" && pwd)
      store=(--root "$dir/root" --runroot "$dir/run" --storage-driver vfs)
      shift 2 ;;
    *) echo "usage: scripts/build-image.sh [--store DIR]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh --image

. scripts/cache.sh
build=build/image-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNORVAK_BUILD_TESTS=OFF "${norvak_ccache_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target norvak-mcp-server
bin=$build/norvak-mcp-server

# The one version: the binary's own, the same its identification header carries.
read -r name version target < <("$bin" --version)
if [ "$name" != norvak-mcp-server ] || ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "build-image.sh: unexpected version line from $bin: $name $version $target" >&2
  exit 1
fi
image=norvak-mcp-server:$version
source_url=${NORVAK_IMAGE_SOURCE:-$(git remote get-url origin 2>/dev/null || echo "file://$root")}
revision=$(git rev-parse HEAD 2>/dev/null || echo unknown)

# The image root.
work=build/image
rootfs=$work/rootfs
rm -rf "$work"
mkdir -p "$rootfs"/usr/local/bin "$rootfs"/etc/ssl/certs "$rootfs"/tmp
chmod 1777 "$rootfs"/tmp
strip --strip-all -o "$rootfs"/usr/local/bin/norvak-mcp-server "$bin"

# Every path ldd prints is a library the server loads (the loader among
# them); each goes where the loader looks for it, as a file, not a link.
libs=$(ldd "$bin" | grep -o '/[^ ]*' | sort -u)
interp=$(readelf -l "$bin" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
[ -n "$interp" ] || { echo "build-image.sh: $bin names no program interpreter" >&2; exit 1; }
packages=()
for lib in $libs $interp; do
  mkdir -p "$rootfs$(dirname "$lib")"
  cp -L "$lib" "$rootfs$lib"
  pkg=$(dpkg -S "$lib" 2>/dev/null | head -n1 | cut -d: -f1 || true)
  [ -z "$pkg" ] && pkg=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -n1 | cut -d: -f1 || true)
  [ -n "$pkg" ] && packages+=("$pkg")
done
# Packages built from one source share one copyright file (Boost's is 2 MB):
# a copy that is already in the root becomes a hard link to it.
copied=()
for pkg in $(printf '%s\n' "${packages[@]}" ca-certificates media-types | sort -u); do
  from=/usr/share/doc/$pkg/copyright
  [ -f "$from" ] || continue
  to=$rootfs/usr/share/doc/$pkg/copyright
  mkdir -p "$(dirname "$to")"
  for earlier in "${copied[@]}"; do
    if cmp -s "$earlier" "$from"; then
      ln "$earlier" "$to"
      continue 2
    fi
  done
  install -m 644 "$from" "$to"
  copied+=("$to")
done

install -m 644 /etc/ssl/certs/ca-certificates.crt "$rootfs"/etc/ssl/certs/ca-certificates.crt
install -m 644 /etc/mime.types "$rootfs"/etc/mime.types
cat >"$rootfs"/etc/passwd <<'EOF'
root:x:0:0:root:/root:/sbin/nologin
nonroot:x:65532:65532:nonroot:/nonexistent:/sbin/nologin
EOF
cat >"$rootfs"/etc/group <<'EOF'
root:x:0:
nonroot:x:65532:
EOF
cat >"$rootfs"/etc/nsswitch.conf <<'EOF'
passwd: files
group: files
hosts: files dns
EOF

# Measured on the root itself: the uncompressed size of the image's one layer.
size=$(du -sb "$rootfs" | cut -f1)
limit=30000000
if [ "$size" -gt "$limit" ]; then
  echo "build-image.sh: the image root holds $size bytes, over the limit of $limit" >&2
  exit 1
fi

args=(-f "$root/Containerfile" -t "$image" --build-arg "VERSION=$version"
  --build-arg "SOURCE=$source_url" --build-arg "REVISION=$revision")
archive=build/norvak-mcp-server-$version.oci.tar
rm -f "$archive"
if command -v buildah >/dev/null 2>&1; then
  # chroot isolation: no runtime or daemon needed; nothing runs during the build.
  buildah "${store[@]}" bud --isolation chroot --format oci -q --iidfile "$work/id" "${args[@]}" "$work" >/dev/null
  buildah "${store[@]}" push -q "$(cat "$work/id")" "oci-archive:$archive:$image"
elif command -v podman >/dev/null 2>&1; then
  podman "${store[@]}" build --format oci -q --iidfile "$work/id" "${args[@]}" "$work" >/dev/null
  podman "${store[@]}" save -q --format oci-archive -o "$archive" "$image"
elif command -v docker >/dev/null 2>&1 && docker info >/dev/null 2>&1; then
  docker build -q --iidfile "$work/id" "${args[@]}" "$work" >/dev/null
  docker save -o "$archive" "$image"
else
  echo "build-image.sh: no buildah, podman or working docker to build the image with" >&2
  exit 1
fi

# The archive names the image by its OCI reference (podman load reads that);
# containerd and Docker read the name from an annotation of their own.
python3 - "$archive" "$image" <<'EOF'
import io, json, os, sys, tarfile
path, image = sys.argv[1], sys.argv[2]
tmp = path + ".tmp"
with tarfile.open(path) as src, tarfile.open(tmp, "w") as dst:
    for member in src.getmembers():
        data = src.extractfile(member) if member.isfile() else None
        if member.name.lstrip("./") == "index.json":
            index = json.load(data)
            for m in index.get("manifests", []):
                names = m.setdefault("annotations", {})
                names.setdefault("org.opencontainers.image.ref.name", image)
                names["io.containerd.image.name"] = "docker.io/library/" + image
            body = json.dumps(index, separators=(",", ":")).encode()
            member.size = len(body)
            data = io.BytesIO(body)
        dst.addfile(member, data)
os.replace(tmp, path)
EOF

echo "build-image.sh: image $image ($(cat "$work/id" | cut -c1-19)), root $size bytes;" \
  "archive $archive, $(stat -c %s "$archive") bytes"
