#!/usr/bin/env bash
# Builds the static libcurl the server links, from Debian's own source package,
# into build/deps/curl (a second run with the same options rebuilds nothing).
#
# Only what the backend client uses is compiled in: HTTP(S) over GnuTLS, gzip
# through zlib, the threaded resolver; and HTTP/2 through the nghttp2 the
# server links anyway, for the tests' clients. Debian's shared libcurl also loads
# LDAP, SASL, Kerberos, SSH, RTMP and a second TLS library, and initialises
# OpenSSL through libssh2 at start: about 5 MiB of resident set that this
# server never uses. Called by scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/deps/curl
prefix=$out/prefix
jobs=$(nproc)

options=(--disable-shared --enable-static --with-pic --enable-threaded-resolver
  --with-gnutls --with-zlib
  --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --with-ca-path=/etc/ssl/certs
  --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-librtmp
  --without-libssh2 --with-nghttp2 --without-libgsasl --disable-ldap --disable-ldaps
  --disable-manual)
stamp="curl/bookworm ${options[*]}"
if [ -f "$prefix/lib/libcurl.a" ] && [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

. scripts/debian-src.sh
debsrc_enable
rm -rf "$out"
src=$(debsrc_fetch curl/bookworm "$out/src")
echo "build-curl.sh: building libcurl from $(basename "$src")" >&2
(cd "$src" && ./configure -q --prefix="$prefix" "${options[@]}" >/dev/null &&
  make -s -j"$jobs" -C lib >/dev/null && make -s -C lib install >/dev/null &&
  make -s -C include install >/dev/null && install -D -m 644 libcurl.pc "$prefix/lib/pkgconfig/libcurl.pc")
rm -rf "$out/src"
echo "$stamp" >"$out/stamp"
