#!/usr/bin/env bash
# The container image test: builds the image (scripts/build-image.sh) in a
# container store of its own, build/image-store, and runs
# tests/image/test_image.py against the OCI archive it wrote: the server
# inside the image under buildah (chroot isolation, host network) against the
# stand-in backend on the host, and as process 1 of its own PID namespace.
#
# Exit status 0 when every test passed, 1 otherwise. Where buildah cannot run
# here (no root and no user namespaces, or a container that forbids the
# mounts and namespaces of chroot isolation) nothing is built or run: one line
# "image-test.sh: skipped: <reason>" is printed and the exit status is 0.
set -euo pipefail
cd "$(dirname "$0")/.."
store=build/image-store

skip() {
  echo "image-test.sh: skipped: $*"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "buildah's chroot isolation and the PID namespace need root"
# The test's own tools (curl, python3-h2, redis-server); buildah comes with
# the image build's packages.
scripts/install-deps.sh --tests
scripts/install-deps.sh --image
command -v buildah >/dev/null 2>&1 || skip "buildah is not installed and could not be installed"
command -v unshare >/dev/null 2>&1 || skip "unshare (util-linux) is missing"

# Every run starts from an empty store: no image or container of an earlier
# run can stand in for this one.
rm -rf "$store"
mkdir -p "$store"
args=(--root "$store/root" --runroot "$store/run" --storage-driver vfs)
# Can buildah run a container here? A scratch container has nothing to run,
# so a working buildah gets as far as the exec and names the missing program.
probe_out=$(buildah "${args[@]}" from --name norvak-image-probe scratch 2>&1) ||
  skip "buildah cannot create a container: $probe_out"
# Asked up to three times, a second apart, so that a passing hiccup of the
# machine does not cost the stage.
for _ in 1 2 3; do
  probe_out=$(buildah "${args[@]}" run --isolation chroot --network host norvak-image-probe /norvak-probe 2>&1 </dev/null) || true
  grep -q '/norvak-probe.*\(no such file\|not found\)' <<<"$probe_out" && break
  sleep 1
done
buildah "${args[@]}" rm norvak-image-probe >/dev/null
if ! grep -q '/norvak-probe.*\(no such file\|not found\)' <<<"$probe_out"; then
  skip "buildah cannot run a container: $(tail -n 20 <<<"$probe_out" | tr '\n' ' ')"
fi

t0=$(date +%s)
scripts/build-image.sh --store "$store"
t1=$(date +%s)
read -r _ version _ < <(build/image-release/norvak-mcp-server --version)
status=0
python3 tests/image/test_image.py "$store" "build/norvak-mcp-server-$version.oci.tar" "$@" || status=1
t2=$(date +%s)
echo "image-test.sh: image built in $((t1 - t0)) s, tested in $((t2 - t1)) s"
exit "$status"
