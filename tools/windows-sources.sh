#!/usr/bin/env bash
# Fetches, verifies and unpacks the C and C++ sources of the libraries the core links, for the
# Windows build: Debian's own source packages, so Windows gets the very versions the Linux build
# links. Needs dpkg-dev, tcl and a host C compiler; adds Debian's source package index to apt
# when it is missing (as root, or with sudo).
#
#   .cache/windows/download/       the .dsc files and the archives they list
#   .cache/windows/src/<package>/  each package unpacked, Debian's patches applied (see
#                                  unpack_upstream for a packaging archive the mirror lacks)
#   .cache/windows/src/sqlite3-amalgamation/  sqlite3.c and sqlite3.h, generated from the tree
#
# Prints one line per package: name, version, and the SHA-256 of each verified file.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache="$root/.cache/windows"
download="$cache/download"
src="$cache/src"

. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

# Source package, and the Linux build's package built from it. Brotli is asked of the release
# suite by name: the security suite may list a newer source that it does not serve.
sources=("sqlite3" "simdjson" "brotli/$codename" "libical3")
linux_packages=(libsqlite3-dev libsimdjson-dev libbrotli-dev libical-dev)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Adds a deb-src stanza beside each deb822 stanza of Debian's entry that lists binary packages,
# with the same address, suites, components and key, then refreshes the index.
ensure_source_index() {
  if apt-cache showsrc sqlite3 2>/dev/null | grep -q '^Package: sqlite3$'; then
    return
  fi
  local entry=/etc/apt/sources.list.d/debian.sources
  local added=/etc/apt/sources.list.d/debian-src.sources
  if [ ! -f "$entry" ]; then
    echo "windows-sources: no $entry to take Debian's address and suites from;" \
      "add a deb-src entry for $codename by hand" >&2
    exit 1
  fi
  echo "windows-sources: adding Debian's source package index ($added)"
  awk 'BEGIN { RS = ""; ORS = "\n\n"; FS = "\n" }
    {
      types = ""
      for (i = 1; i <= NF; i++) if ($i ~ /^Types:/) types = $i
      if (types !~ /[: \t]deb([ \t]|$)/ || types ~ /deb-src/) next
      out = ""
      for (i = 1; i <= NF; i++) out = out ($i ~ /^Types:/ ? "Types: deb-src" : $i) (i < NF ? "\n" : "")
      print out
    }' "$entry" | as_root tee "$added" >/dev/null
  as_root apt-get update -qq
}

# The .dsc file names apt chooses for the packages, in the order asked.
chosen_dsc_files() {
  apt-get source --print-uris "${sources[@]}" 2>/dev/null |
    awk '$1 ~ /\.dsc.$/ { print $2 }'
}

# Checks every file a .dsc lists against its SHA-256 there; prints "<sha256> <file>" for each.
# Debian's packaging archive (*.debian.tar.*) is only reported as missing when it is not there:
# see unpack_upstream.
verify_dsc() {
  local dsc=$1 sum size file
  while read -r sum size file; do
    [ -n "$file" ] || continue
    if [[ $file == *.debian.tar.* ]] && [ ! -f "$download/$file" ]; then
      echo "  missing  $file"
      continue
    fi
    if [ ! -f "$download/$file" ] || [ "$(stat -c %s "$download/$file")" != "$size" ] ||
      [ "$(sha256sum "$download/$file" | cut -d' ' -f1)" != "$sum" ]; then
      echo "windows-sources: $file does not match the checksum in $dsc" >&2
      return 1
    fi
    echo "  $sum  $file"
  done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$download/$dsc")
}

# Unpacks a source package with Debian's patches applied, unless that version is unpacked already.
unpack() {
  local dsc=$1 name=$2 version=$3
  local target="$src/$name"
  if [ "$(cat "$target/.veltrow-version" 2>/dev/null)" = "$version" ]; then
    return
  fi
  rm -rf "$target"
  mkdir -p "$src"
  # dpkg-source checks the files against the .dsc again; it cannot check the uploader's
  # signature without the Debian keyring and says so, but the .dsc itself was already checked
  # by apt against the archive's signed index.
  if ! (cd "$src" && dpkg-source --no-copy -x "$download/$dsc" "$name" >"$src/$name.log" 2>&1); then
    cat "$src/$name.log" >&2
    echo "windows-sources: unpacking $dsc failed" >&2
    exit 1
  fi
  echo "$version" >"$target/.veltrow-version"
}

# A source package whose Debian packaging archive the mirror does not serve (this machine's
# answers 404 for libical3_3.0.16-1.debian.tar.xz, while it serves the .dsc and the upstream
# archive) is unpacked from its upstream archive alone, checked against the .dsc as every file
# is. Debian's patches are then not applied, and the script says so.
unpack_upstream() {
  local dsc=$1 name=$2 version=$3
  local target="$src/$name" marker="$version without Debian's patches"
  echo "  windows-sources: Debian's packaging archive of $name $version could not be fetched;" \
    "building its upstream archive without Debian's patches" >&2
  if [ "$(cat "$target/.veltrow-version" 2>/dev/null)" = "$marker" ]; then
    return
  fi
  local orig
  orig=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$download/$dsc" | awk '$3 ~ /\.orig\.tar\./ { print $3 }')
  rm -rf "$target"
  mkdir -p "$target"
  tar -xf "$download/$orig" -C "$target" --strip-components=1
  echo "$marker" >"$target/.veltrow-version"
}

# SQLite's tree is turned into the single-file amalgamation with its own makefile, on this machine.
amalgamate_sqlite() {
  local version=$1
  local target="$src/sqlite3-amalgamation"
  if [ "$(cat "$target/.veltrow-version" 2>/dev/null)" = "$version" ] && [ -f "$target/sqlite3.c" ]; then
    return
  fi
  echo "windows-sources: generating sqlite3.c from SQLite $version"
  rm -rf "$target"
  mkdir -p "$target"
  (cd "$target" && "$src/sqlite3/configure" --disable-tcl --disable-readline >configure.log 2>&1 &&
    make -j2 sqlite3.c >make.log 2>&1) || {
    echo "windows-sources: generating sqlite3.c failed; see $target/configure.log and make.log" >&2
    exit 1
  }
  echo "$version" >"$target/.veltrow-version"
}

ensure_source_index
mkdir -p "$download"
mapfile -t dsc_files < <(chosen_dsc_files)
if [ ${#dsc_files[@]} -ne ${#sources[@]} ]; then
  echo "windows-sources: apt offers no source for some of ${sources[*]}" >&2
  exit 1
fi
# apt checks each file against the signed index, and skips files already here and intact.
# A file the mirror does not serve fails the whole command; the others are fetched all the same,
# and verify_dsc below finds what is missing.
if ! (cd "$download" && apt-get source --download-only -qq "${sources[@]}" >"$cache/fetch.log" 2>&1); then
  cat "$cache/fetch.log" >&2
  echo "windows-sources: fetching some of ${sources[*]} failed; checking what arrived" >&2
fi

for i in "${!dsc_files[@]}"; do
  dsc=${dsc_files[$i]}
  name=${dsc%%_*}
  version=${dsc#*_}
  version=${version%.dsc}
  echo "$name $version"
  verify_dsc "$dsc" >"$cache/verify.log" || exit 1
  cat "$cache/verify.log"
  linked=$(dpkg-query -W -f='${source:Version}' "${linux_packages[$i]}" 2>/dev/null || true)
  if [ -n "$linked" ] && [ "$linked" != "$version" ]; then
    echo "  (the Linux build links ${linux_packages[$i]} from source version $linked)"
  fi
  if grep -q '^  missing ' "$cache/verify.log"; then
    unpack_upstream "$dsc" "$name" "$version"
  else
    unpack "$dsc" "$name" "$version"
  fi
  if [ "$name" = sqlite3 ]; then
    amalgamate_sqlite "$version"
  fi
done
