#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root with apt, so that its declared
# dependencies alone must bring everything it needs; starts the installed app there under Xvfb
# and checks that it shows the workspace; then purges the package and checks that the user's data
# is untouched. Needs root (debootstrap, chroot, mounts) and the Debian mirror apt uses.
#   test-install.sh PACKAGE WORK_DIR [JUNIT_FILE]
# WORK_DIR keeps the bootstrapped root between runs (base/); each run installs into a fresh copy
# of it (root/).
set -euo pipefail

package=$(realpath "$1")
work=$(realpath -m "$2")
junit=${3:-}
here=$(dirname "$(realpath "$0")")
base="$work/base"
root="$work/root"
suite=bookworm

cases=()
failed=0
started=$(date +%s)

# Records one case for the JUnit report: name, seconds, and a failure text or nothing.
record() {
  local name=$1 seconds=$2 failure=${3:-}
  if [ -n "$failure" ]; then
    echo "FAIL $name ($seconds s): $failure"
    failed=$((failed + 1))
    cases+=("<testcase classname=\"package-install\" name=\"$name\" time=\"$seconds\"><failure message=\"$(xml_escape "$failure")\"/></testcase>")
  else
    echo "ok   $name ($seconds s)"
    cases+=("<testcase classname=\"package-install\" name=\"$name\" time=\"$seconds\"/>")
  fi
}

xml_escape() {
  local text=$1
  text=${text//&/&amp;}
  text=${text//</&lt;}
  text=${text//>/&gt;}
  text=${text//\"/&quot;}
  printf '%s' "$text"
}

write_report() {
  [ -n "$junit" ] || return 0
  mkdir -p "$(dirname "$junit")"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuite name=\"package-install\" tests=\"${#cases[@]}\" failures=\"$failed\" time=\"$(($(date +%s) - started))\">"
    printf '%s\n' "${cases[@]}"
    echo '</testsuite>'
  } >"$junit"
}

# The mirror apt already uses for a suite, so the test root comes from the same place.
repository() {
  apt-get indextargets --format '$(REPO_URI)' "Release: $1" 'Identifier: Packages' 'Origin: Debian' |
    sed -n 1p
}

mounted_below() {
  findmnt --list --noheadings --output TARGET | grep -E "^$1(/|$)" || true
}

unmount_root() {
  local target
  for target in proc sys dev; do
    if mountpoint -q "$root/$target"; then umount --recursive --lazy "$root/$target"; fi
  done
}

# Removes the test root, but never while anything is mounted below it: the host's /dev and /sys
# are bound there during a run.
remove_root() {
  unmount_root
  if [ -n "$(mounted_below "$root")" ]; then
    echo "test-install: $root still has mounts; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

finish() {
  remove_root || true
  write_report
}
trap finish EXIT

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    LANG=C.UTF-8 "$@"
}

# 1. A clean Debian 12 root: bootstrapped once, copied fresh for every run.
mkdir -p "$work"
rm -f "$work"/{apt,app,purge}.log "$work/installed-app.png"
main_mirror=$(repository "$suite")
security_mirror=$(repository "$suite-security")
[ -n "$main_mirror" ] || { echo "test-install: apt has no source for $suite" >&2; exit 1; }
if [ ! -x "$base/usr/bin/apt-get" ]; then
  echo "== bootstrapping Debian $suite from $main_mirror into $base"
  t=$(date +%s)
  rm -rf --one-file-system "$base"
  debootstrap --variant=minbase "$suite" "$base" "$main_mirror" >"$work/debootstrap.log" 2>&1 ||
    { echo "test-install: debootstrap failed, see $work/debootstrap.log" >&2; exit 1; }
  echo "   bootstrapped in $(($(date +%s) - t)) s"
fi
remove_root
cp -a "$base" "$root"
{
  echo "deb $main_mirror $suite main"
  echo "deb $main_mirror $suite-updates main"
  if [ -n "$security_mirror" ]; then echo "deb $security_mirror $suite-security main"; fi
} >"$root/etc/apt/sources.list"
# No service may start inside the test root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"

# 2. apt installs the package with what it declares, and nothing else is needed to run it.
name="installs with apt-get into a clean Debian 12 root, its dependencies alone sufficing"
t=$(date +%s)
cp "$package" "$root/tmp/"
failure=""
if ! in_root apt-get update -qq >"$work/apt.log" 2>&1 ||
  ! in_root apt-get install -y --no-install-recommends "./tmp/$(basename "$package")" >>"$work/apt.log" 2>&1; then
  failure="apt-get failed, see $work/apt.log"
elif [ "$(in_root dpkg-query -W -f '${Status}' veltrow)" != "install ok installed" ]; then
  failure="veltrow is not installed after apt-get install"
elif missing=$(in_root ldd /usr/bin/veltrow | grep 'not found'); then
  failure="libraries not found: $missing"
elif [ "$(in_root sh -c 'command -v veltrow')" != /usr/bin/veltrow ]; then
  failure="the desktop file's command veltrow is not /usr/bin/veltrow"
fi
record "$name" $(($(date +%s) - t)) "$failure"
echo "   $(grep -c '^Setting up' "$work/apt.log" || true) packages set up; $(du -sh --exclude=proc --exclude=sys --exclude=dev "$root" | cut -f1) in the root"
[ -z "$failure" ] || exit 1

# 3. The installed app, started in a user's home inside the root, shows the workspace.
home="$root/home/user"
mkdir -p "$home"
launcher="$work/run-installed.sh"
cat >"$launcher" <<EOF
#!/bin/sh
# Starts the installed app inside the test root. The home given from outside is a folder inside
# the root, which the app sees by its path from there. WebKit's sandbox cannot make namespaces
# inside a chroot, so this root alone runs without it.
root='$root'
[ -n "\${XAUTHORITY:-}" ] && cp "\$XAUTHORITY" "\$root/tmp/Xauthority"
exec chroot "\$root" /usr/bin/env -u DBUS_SESSION_BUS_ADDRESS \\
  HOME="\${HOME#\$root}" XDG_DATA_HOME="\${XDG_DATA_HOME#\$root}" \\
  XDG_CACHE_HOME="\${XDG_CACHE_HOME#\$root}" XDG_CONFIG_HOME="\${XDG_CONFIG_HOME#\$root}" \\
  XAUTHORITY=/tmp/Xauthority WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \\
  /usr/bin/veltrow "\$@"
EOF
chmod 755 "$launcher"
name="starts from /usr/bin/veltrow and shows the workspace screen"
t=$(date +%s)
failure=""
VELTROW_BINARY="$launcher" xvfb-run -a -s "-screen 0 1400x900x24" \
  node "$here/check-installed-app.mjs" "$home" "$root/usr/share/applications/com.marbeck.veltrow.desktop" \
  "$work/installed-app.png" >"$work/app.log" 2>&1 || failure="$(tail -n 5 "$work/app.log")"
cat "$work/app.log"
record "$name" $(($(date +%s) - t)) "$failure"
data="$home/data/com.marbeck.veltrow"

# 4. Purging the package removes the program and leaves the user's data as it was.
name="purging the package leaves the user's data directory untouched"
t=$(date +%s)
failure=""
fingerprint() { (cd "$home" && find . -printf '%p %s %m %T@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(fingerprint)
if ! in_root apt-get purge -y veltrow >"$work/purge.log" 2>&1; then
  failure="apt-get purge failed, see $work/purge.log"
elif [ -e "$root/usr/bin/veltrow" ] || [ -e "$root/usr/share/applications/com.marbeck.veltrow.desktop" ]; then
  failure="files of the package are left after the purge"
elif [ "$(fingerprint)" != "$before" ]; then
  failure="the home changed: $(diff <(echo "$before") <(fingerprint) | head -n 5)"
elif [ ! -f "$data/veltrow.sqlite3" ]; then
  failure="the database is gone"
fi
record "$name" $(($(date +%s) - t)) "$failure"

echo "== package install test: ${#cases[@]} cases, $failed failed, $(($(date +%s) - started)) s"
[ "$failed" -eq 0 ]
