#!/usr/bin/env bash
# Builds the libraries Debian ships no Windows packages of (OpenSSL's libcrypto and libssl,
# libcurl, ISA-L) for i686-w64-mingw32 from Debian's own source packages, static and without
# their programs, tests or documentation. Each is built once into
# $DUSKMERE_WINDOWS_DEPS_CACHE/<name>-<Debian version>-<recipe> and reused from there, so a second run
# costs nothing. The sources come through a source list of this script's own (deb-src lines for
# the system's Debian mirrors and suites); the system's sources stay untouched and apt checks
# the signatures as usual.
#
# Prints the prefixes, separated by ';', on its last line (what the toolchain file's
# DUSKMERE_WINDOWS_DEPS takes). Run it with `nice -n 19`: it only needs idle CPU.
set -euo pipefail
shopt -s inherit_errexit

cache=${DUSKMERE_WINDOWS_DEPS_CACHE:-/var/cache/duskmere-windows-deps}
host=i686-w64-mingw32
jobs=$(nproc)
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

apt_root=$cache/apt
mkdir -p "$apt_root/sources.list.d" "$apt_root/lists/partial" "$apt_root/cache/archives/partial"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_root/sources.list"
  -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
  -o "Dir::State::Lists=$apt_root/lists"
  -o "Dir::Cache=$apt_root/cache"
)

# deb-src twins of the system's enabled Debian entries, in both of apt's formats.
write_source_list() {
  local list=$apt_root/sources.list.new
  : >"$list"
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | grep -F debian |
      sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >>"$list" || true
  fi
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # One stanza per blank-line separated block; keep those that name a Debian mirror.
    awk -v RS= '/URIs:[^\n]*debian/ && /Types:[^\n]*deb/ {
        n = split($0, lines, "\n")
        uris = ""; suites = ""; components = ""; signed = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^#/) continue
          if (lines[i] ~ /^URIs:/) uris = substr(lines[i], 6)
          if (lines[i] ~ /^Suites:/) suites = substr(lines[i], 8)
          if (lines[i] ~ /^Components:/) components = substr(lines[i], 12)
          if (lines[i] ~ /^Signed-By:/) signed = substr(lines[i], 11)
        }
        gsub(/^[ \t]+/, "", uris); gsub(/^[ \t]+/, "", signed)
        split(suites, suite, " ")
        for (s in suite) {
          if (suite[s] == "") continue
          option = signed == "" ? "" : "[signed-by=" signed "] "
          print "deb-src " option uris " " suite[s] components
        }
      }' "$file" >>"$list"
  done
  if ! [ -s "$list" ]; then
    echo "build-windows-deps: no Debian entry in the system's sources to take sources from" >&2
    exit 1
  fi
  mv "$list" "$apt_root/sources.list"
}

# The source package's versions the lists offer, newest first.
source_versions() {
  apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null | sed -nE 's/^Version: //p' | sort -rVu
}

update_lists() {
  write_source_list
  apt-get "${apt_options[@]}" -q update >&2
}

# Fetches and unpacks the source package into a fresh work folder; prints its tree. A version
# the mirror does not serve (it can lag behind the lists) is remembered and not asked for again.
unpack_source() {
  local name=$1 version=$2 work=$cache/work/$1-$2
  rm -rf "$work"
  mkdir -p "$work"
  if ! (cd "$work" && apt-get "${apt_options[@]}" -o APT::Sandbox::User=root -q \
          source "$name=$version" >&2); then
    mkdir -p "$cache/unavailable"
    touch "$cache/unavailable/$name-$version"
    rm -rf "$work"
    return 1
  fi
  find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

build_openssl() (
  set -e
  local tree=$1 prefix=$2
  cd "$tree"
  # Libraries only: no programs, tests, documentation, engines or modules loaded at run time.
  # Its 32-bit assembler files do not assemble for this target (GOT relocations in COFF): C.
  ./Configure mingw --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib \
    no-shared no-tests no-engine no-module no-dso no-asm -O2 >&2
  make -j "$jobs" build_libs >&2
  make install_dev >&2
)

build_curl() (
  set -e
  local tree=$1 prefix=$2 openssl=$3
  cd "$tree"
  [ -x configure ] || autoreconf -fi >&2
  # HTTP and HTTPS over OpenSSL; the Windows certificate store is reached through
  # CURLSSLOPT_NATIVE_CA.
  CPPFLAGS="-I$openssl/include" LDFLAGS="-L$openssl/lib" LIBS="-lcrypt32 -lbcrypt -lws2_32" \
    ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
    --with-openssl="$openssl" --with-zlib=/usr/$host --without-libpsl --without-brotli \
    --without-zstd --without-nghttp2 --without-libidn2 --without-librtmp --without-libssh2 \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt \
    --disable-smb --disable-manual --disable-docs --disable-ntlm --disable-alt-svc \
    --without-ca-bundle --without-ca-path >&2
  make -j "$jobs" -C lib >&2
  make -C lib install >&2
  make -C include install >&2
  install -D -m 644 libcurl.pc "$prefix/lib/pkgconfig/libcurl.pc"
)

build_isal() (
  set -e
  local tree=$1 prefix=$2
  cd "$tree"
  # Its portable C only (its fast paths are 64-bit assembler), so no assembler is needed.
  # Its byte-swap macros are defined for 64-bit Windows only.
  make -f Makefile.unx -j "$jobs" arch=noarch CC="$host-gcc" AR="$host-ar" DEBUG= \
    D="isal_bswap16=__builtin_bswap16 isal_bswap32=__builtin_bswap32 isal_bswap64=__builtin_bswap64" \
    bin/isa-l.a >&2
  install -D -m 644 bin/isa-l.a "$prefix/lib/libisal.a"
  mkdir -p "$prefix/include/isa-l"
  install -m 644 include/*.h "$prefix/include/isa-l/"
)

# The builder's own text and its arguments (the builds it links against) are part of the cache
# key: a changed recipe builds again.
recipe_of() {
  { declare -f "$1"; shift; echo "$@"; } | sha256sum | cut -c1-8
}

# Builds the newest version of the source package the mirror serves, unless it is cached;
# prints its prefix.
ensure() {
  local name=$1 builder=$2
  shift 2
  local version tree prefix
  for version in $(source_versions "$name"); do
    prefix=$cache/$name-$version-$(recipe_of "$builder" "$@")
    if [ -f "$prefix/.built" ]; then
      echo "$prefix"
      return 0
    fi
    # A version the mirror did not serve today is not asked for again today.
    [ -n "$(find "$cache/unavailable/$name-$version" -mmin -1440 2>/dev/null)" ] && continue
    tree=$(unpack_source "$name" "$version") || continue
    echo "build-windows-deps: building $name $version for $host" >&2
    rm -rf "$prefix"
    # A failed build ends the script (errexit) with the tool's messages above.
    "$builder" "$tree" "$prefix" "$@"
    touch "$prefix/.built"
    rm -rf "$cache/work/$name-$version"
    echo "$prefix"
    return 0
  done
  echo "build-windows-deps: no version of $name could be fetched" >&2
  return 1
}

# Without network access the lists cannot be read again: the newest cached build of each is
# used as it is.
cached_or_built() {
  local name=$1
  if [ "${DUSKMERE_WINDOWS_DEPS_OFFLINE:-0}" = 1 ]; then
    local found
    found=$(ls -d "$cache/$name"-*/.built 2>/dev/null | sort -V | tail -n 1)
    [ -n "$found" ] || { echo "build-windows-deps: $name not cached" >&2; return 1; }
    dirname "$found"
    return 0
  fi
  ensure "$@"
}

[ "${DUSKMERE_WINDOWS_DEPS_OFFLINE:-0}" = 1 ] || update_lists
openssl=$(cached_or_built openssl build_openssl)
curl=$(cached_or_built curl build_curl "$openssl")
isal=$(cached_or_built libisal build_isal)
echo "$openssl;$curl;$isal"
