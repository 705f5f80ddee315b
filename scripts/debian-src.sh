# Sourced by the scripts that build a library from Debian's own source
# packages (scripts/build-curl.sh, scripts/windows-build.sh).
#
#   debsrc_enable            adds deb-src entries (bookworm and trixie) for the
#                            mirror this machine already uses, once
#   debsrc_fetch PKG/SUITE DIR
#                            unpacks the source package into DIR once and
#                            prints the unpacked directory
#
# Needs dpkg-dev (apt-get source) and root or sudo for the apt sources.

debsrc_sudo() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

debsrc_enable() {
  local list=/etc/apt/sources.list.d/norvak-debian-src.sources mirror
  [ -f "$list" ] && return 0
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep -v security | head -n1)
  if [ -z "$mirror" ]; then
    mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n1)
  fi
  [ -n "$mirror" ] || { echo "debian-src.sh: no Debian mirror found in the apt sources" >&2; return 1; }
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" | debsrc_sudo tee "$list" >/dev/null
  debsrc_sudo apt-get update
}

debsrc_fetch() {
  local package=$1 into=$2 name=${1%%/*} dir
  unpacked() { find "$into" -mindepth 1 -maxdepth 1 -type d -name "$name-*" | head -n1; }
  mkdir -p "$into"
  dir=$(unpacked)
  if [ -z "$dir" ]; then
    (cd "$into" && apt-get source -qq "$package" >/dev/null 2>&1) ||
      (cd "$into" && apt-get source "$package") >&2
    dir=$(unpacked)
  fi
  [ -n "$dir" ] || { echo "debian-src.sh: could not unpack the source of $package" >&2; return 1; }
  echo "$dir"
}
