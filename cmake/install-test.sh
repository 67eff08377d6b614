#!/bin/sh
# Installs the build in BUILD_DIR (the first argument) into a scratch
# directory through DESTDIR, once under /usr/local and once under another
# prefix, and checks that the programs, the manual pages and the examples
# land where GNUInstallDirs puts them and that the installed program runs.
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for prefix in /usr/local /opt/mirlet; do
  root=$scratch/root
  rm -rf "$root"
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
  for file in bin/mirlet bin/mirstat share/doc/mirlet/README.md \
    share/doc/mirlet/examples/mirlet.ctl share/doc/mirlet/examples/areas.bbs \
    share/doc/mirlet/examples/mirlet.cron share/doc/mirlet/examples/mirlet.service \
    share/doc/mirlet/examples/mirlet.timer share/doc/mirlet/examples/mirlet-nntp.socket \
    share/doc/mirlet/examples/mirlet-nntp@.service; do
    [ -f "$root$prefix/$file" ] || { echo "install-test: $prefix/$file is missing" >&2; exit 1; }
  done
  for page in man1/mirlet.1 man1/mirstat.1 man5/mirlet.ctl.5; do
    [ -f "$root$prefix/share/man/$page.gz" ] || [ -f "$root$prefix/share/man/$page" ] ||
      { echo "install-test: $prefix/share/man/$page is missing" >&2; exit 1; }
  done
  # Nothing lands outside the prefix.
  outside=$(cd "$root" && find . -type f | grep -v "^\.$prefix/" || true)
  [ -z "$outside" ] || { echo "install-test: outside $prefix: $outside" >&2; exit 1; }
  "$root$prefix/bin/mirlet" --version | grep -q '^mirlet ' ||
    { echo "install-test: the installed mirlet does not run" >&2; exit 1; }
  "$root$prefix/bin/mirstat" --version | grep -q '^mirstat ' ||
    { echo "install-test: the installed mirstat does not run" >&2; exit 1; }
done
echo "install-test: installed under /usr/local and /opt/mirlet"
