#!/usr/bin/env bash
# Builds the static libcurl the server links, from Debian's own source package,
# into the user's cache folder, under a name made of the source version and the
# options (scripts/cache.sh); build/deps/curl points there. A second run, from
# this clone or a fresh one, rebuilds nothing.
#
# Only what the backend client uses is compiled in: HTTP(S) over OpenSSL, gzip
# through zlib, the threaded resolver; and HTTP/2 through the nghttp2 the
# server links anyway, for the tests' clients. OpenSSL because libcurl keeps
# its parsed trusted roots per multi handle there (README, "Backend TLS");
# NORVAK_CURL_TLS=gnutls builds the GnuTLS variant for comparison. Debian's shared libcurl also loads
# LDAP, SASL, Kerberos, SSH, RTMP and a second TLS library, and initialises
# OpenSSL through libssh2 at start: about 5 MiB of resident set that this
# server never uses. Called by scripts/install-deps.sh.
set -euo pipefail
# libtool touches standard input: a closed one fails the build.
exec </dev/null
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
. scripts/cache.sh
. scripts/debian-src.sh

case ${NORVAK_CURL_TLS:-openssl} in
  # One bundle file, no folder: a folder of roots is looked up file by file
  # as certificates are checked.
  openssl) tls=(--with-openssl --with-zlib --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --without-ca-path) ;;
  gnutls) tls=(--with-gnutls --with-zlib --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --with-ca-path=/etc/ssl/certs) ;;
  *) echo "build-curl.sh: NORVAK_CURL_TLS must be openssl or gnutls" >&2; exit 2 ;;
esac
options=(--disable-shared --enable-static --with-pic --enable-threaded-resolver
  "${tls[@]}"
  --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-librtmp
  --without-libssh2 --with-nghttp2 --without-libgsasl --disable-ldap --disable-ldaps
  --disable-manual)
debsrc_enable
out=$(norvak_dep_dir curl "$(norvak_src_version curl/bookworm)" "${options[@]}")
prefix=$out/prefix
if [ ! -f "$out/done" ]; then
  rm -rf "$out"
  src=$(debsrc_fetch curl/bookworm "$out/src")
  echo "build-curl.sh: building libcurl from $(basename "$src")" >&2
  (cd "$src" && ./configure -q --prefix="$prefix" "${options[@]}" >/dev/null &&
    make -s -j"$jobs" -C lib >/dev/null && make -s -C lib install >/dev/null &&
    make -s -C include install >/dev/null && install -D -m 644 libcurl.pc "$prefix/lib/pkgconfig/libcurl.pc")
  rm -rf "$out/src"
  touch "$out/done"
fi
# The comparison build links beside the one the project uses.
link=$root/build/deps/curl
[ "${NORVAK_CURL_TLS:-openssl}" = openssl ] || link=$link-$NORVAK_CURL_TLS
norvak_link "$out" "$link"
