#!/usr/bin/env bash
# Checks of the Debian package and its man page. Each check prints what is wrong and fails.
#   check-package.sh contents PACKAGE
#   check-package.sh metadata PACKAGE VERSION METAINFO
#   check-package.sh lintian PACKAGE
#   check-package.sh man-options MAN_PAGE SOURCE...
#   check-package.sh metainfo-release METAINFO VERSION
set -euo pipefail

problems=0
problem() {
  echo "$*" >&2
  problems=$((problems + 1))
}

# Every file a desktop needs to list, start and show the app, and what Debian asks for beside it.
contents() {
  local package=$1 listing
  listing=$(dpkg-deb --contents "$package")
  local path
  for path in \
    usr/bin/veltrow \
    usr/share/applications/com.marbeck.veltrow.desktop \
    usr/share/metainfo/com.marbeck.veltrow.metainfo.xml \
    usr/share/icons/hicolor/32x32/apps/com.marbeck.veltrow.png \
    usr/share/icons/hicolor/128x128/apps/com.marbeck.veltrow.png \
    usr/share/icons/hicolor/256x256/apps/com.marbeck.veltrow.png \
    usr/share/icons/hicolor/scalable/apps/com.marbeck.veltrow.svg \
    usr/share/man/man1/veltrow.1.gz \
    usr/share/bash-completion/completions/veltrow \
    usr/share/doc/veltrow/copyright \
    usr/share/doc/veltrow/changelog.Debian.gz; do
    grep -q -E " \./$path\$" <<<"$listing" || problem "$path is not in the package"
  done
  grep -q -E '^-rwxr-xr-x root/root .* \./usr/bin/veltrow$' <<<"$listing" ||
    problem "usr/bin/veltrow is not an executable owned by root: $(grep ' ./usr/bin/veltrow$' <<<"$listing")"
  local stray
  stray=$(awk '{print $NF}' <<<"$listing" | grep -v -E '^\./(usr/)?$|^\./usr/(bin|share)/' || true)
  [ -z "$stray" ] || problem "files outside /usr/bin and /usr/share: $stray"
  stray=$(awk '$2 != "root/root" {print $NF}' <<<"$listing")
  [ -z "$stray" ] || problem "files not owned by root: $stray"
  # The man page must be readable by man, which reads it through gzip.
  local page
  page=$(dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/share/man/man1/veltrow.1.gz 2>/dev/null |
    gzip -dc 2>/dev/null || true)
  grep -q '^\.SH NAME' <<<"$page" || problem "the packaged man page has no NAME section"
}

# The control fields; Depends must name the package of every library the executable links.
metadata() {
  local package=$1 version=$2 metainfo=$3
  field() { dpkg-deb --field "$package" "$1"; }
  local name expected actual
  for name in Package Version Architecture Section Priority; do
    case $name in
      Package) expected=veltrow ;;
      Version) expected=$version ;;
      Architecture) expected=$(dpkg --print-architecture) ;;
      Section) expected=utils ;;
      Priority) expected=optional ;;
    esac
    actual=$(field "$name")
    [ "$actual" = "$expected" ] || problem "$name is '$actual', expected '$expected'"
  done
  local file
  file=$(basename "$package")
  [ "$file" = "veltrow_${version}_$(dpkg --print-architecture).deb" ] ||
    problem "the package file is named $file"
  [[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\ ]+@[^\>\ ]+\>$ ]] ||
    problem "Maintainer is not a name with an address: '$(field Maintainer)'"

  # The synopsis is the metainfo summary, less a leading article.
  local summary synopsis
  summary=$(sed -n 's:.*<summary>\(.*\)</summary>.*:\1:p' "$metainfo")
  synopsis=$(field Description)
  synopsis=${synopsis%%$'\n'*}
  local bare
  bare=$(sed -E 's/^(A|An|The) //' <<<"$summary")
  if [ -z "$synopsis" ] || { [ "$synopsis" != "$summary" ] && [ "$synopsis" != "$bare" ]; }; then
    problem "the synopsis '$synopsis' is not the metainfo summary '$summary'"
  fi
  [ "$(field Description | wc -l)" -gt 1 ] || problem "the description has no long text"

  local depends
  depends=$(field Depends | tr ',' '\n' | sed -E 's/^ *//; s/ .*//')
  local required
  for required in libwebkit2gtk-4.1-0 libgtk-3-0 libsqlite3-0 libbrotli1 libical3 libc6; do
    grep -qx "$required" <<<"$depends" || problem "Depends lacks $required"
  done
  local scratch
  scratch=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$scratch'" RETURN
  dpkg-deb --extract "$package" "$scratch"
  # One search for all the libraries: each search reads every installed package's file list.
  local libraries owners library owner
  mapfile -t libraries < <(readelf --dynamic "$scratch/usr/bin/veltrow" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ ${#libraries[@]} -gt 0 ] || problem "the executable names no shared library"
  owners=$(dpkg-query --search "${libraries[@]/#/*/}" 2>/dev/null || true)
  for library in "${libraries[@]}"; do
    owner=$(awk -v end="/$library" 'substr($0, length($0) - length(end) + 1) == end' <<<"$owners" |
      sed -n '1s/[:,].*//p')
    if [ -z "$owner" ]; then
      problem "no installed package holds $library"
    elif ! grep -qx "$owner" <<<"$depends"; then
      problem "the executable needs $library from $owner, which Depends does not name"
    fi
  done
}

# Lintian's errors and warnings fail; the overrides shipped in the package say why a tag is
# accepted.
run_lintian() {
  local package=$1 output status=0
  output=$(lintian --fail-on error,warning --tag-display-limit 0 "$package" 2>&1) || status=$?
  grep -v '^running with root privileges' <<<"$output" || true
  [ "$status" -eq 0 ] || problem "lintian reports errors or warnings (status $status)"
}

# Every option the program's sources compare an argument with has an entry in the man page.
man_options() {
  local page=$1
  shift
  local option documented=0
  while read -r option; do
    documented=1
    grep -q -E "^\.(B|BI|BR) (.*[ \"])?\\\\-\\\\-${option#--}([ \"=]|$)" "$page" ||
      problem "the man page does not describe $option"
  done < <(grep -h -o -E '"--[a-z][a-z-]*"' "$@" | tr -d '"' | sort -u)
  [ "$documented" -eq 1 ] || problem "no option found in $*"
}

# The newest release the metainfo lists is the version being built.
metainfo_release() {
  local metainfo=$1 version=$2 newest
  newest=$(grep -o -m 1 '<release version="[^"]*"' "$metainfo" | sed 's/.*="//; s/"$//')
  [ "$newest" = "$version" ] || problem "the metainfo's newest release is '$newest', the build is $version"
}

check=$1
shift
case $check in
  contents) contents "$@" ;;
  metadata) metadata "$@" ;;
  lintian) run_lintian "$@" ;;
  man-options) man_options "$@" ;;
  metainfo-release) metainfo_release "$@" ;;
  *)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
[ "$problems" -eq 0 ]
