#!/bin/sh
# Installs the build in BUILD_DIR (the first argument) through DESTDIR under
# /usr/local and under another prefix, and checks that the installed systemd
# service and crontab run the program installed with them: every ExecStart
# and every crontab line that runs mirlet names PREFIX/bin/mirlet, which is
# there and executable.  Then `systemd-analyze verify` checks the units as
# installed, and once more with the staged program's path put in and the "-"
# taken off every ExecStart: verify looks only at the first command of a
# kind, and only when a failure of it counts, so only then does it try the
# scan's command as well.  Without systemd-analyze the test is skipped (77)
# after the path checks.
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-units: $*" >&2; exit 1; }

for prefix in /usr/local /opt/mirlet; do
  root=$scratch/root
  rm -rf "$root"
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
  examples=$root$prefix/share/doc/mirlet/examples
  program=$prefix/bin/mirlet
  [ -x "$root$program" ] || fail "$program is not installed"

  commands=$(sed -n 's/^ExecStart=[-@+!:]*//p' "$examples/mirlet.service")
  [ "$(printf '%s\n' "$commands" | wc -l)" -eq 2 ] || fail "mirlet.service: not the two ExecStart lines: $commands"
  printf '%s\n' "$commands" | while read -r path _; do
    [ "$path" = "$program" ] || fail "mirlet.service (prefix $prefix) runs $path, not $program"
  done
  nntp=$(sed -n 's/^ExecStart=//p' "$examples/mirlet-nntp@.service")
  [ "$nntp" = "$program nntp --inetd" ] || fail "mirlet-nntp@.service (prefix $prefix) runs $nntp, not $program nntp --inetd"
  runs=$(grep -v '^#' "$examples/mirlet.cron" | grep -o '[^ ;]*mirlet \(toss\|scan\)' || true)
  [ -n "$runs" ] || fail "mirlet.cron runs no mirlet"
  printf '%s\n' "$runs" | while read -r path _; do
    [ "$path" = "$program" ] || fail "mirlet.cron (prefix $prefix) runs $path, not $program"
  done

  command -v systemd-analyze >/dev/null 2>&1 || continue
  units=$scratch/units
  rm -rf "$units"
  mkdir "$units"
  cp "$examples/mirlet.service" "$examples/mirlet.timer" "$examples/mirlet-nntp.socket" "$examples/mirlet-nntp@.service" "$units/"
  systemd-analyze verify --man=no "$units/mirlet.service" "$units/mirlet.timer" "$units/mirlet-nntp.socket" ||
    fail "systemd-analyze verify rejects the units installed under $prefix"
  sed "s|^ExecStart=-*$program |ExecStart=$root$program |" "$examples/mirlet.service" >"$units/mirlet.service"
  systemd-analyze verify --man=no "$units/mirlet.service" ||
    fail "systemd-analyze verify: the service installed under $prefix names a program that is not there"
done
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "check-units: the paths are right; no systemd-analyze here to verify the units"
  exit 77
fi
echo "check-units: the service and the crontab run the installed program under /usr/local and /opt/mirlet"
