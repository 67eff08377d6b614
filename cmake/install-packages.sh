#!/bin/sh
# Installs the Debian packages that MIRLET's build, tests and demo need, when
# any is missing: `install-packages.sh` for the build, the tests and the demo,
# `install-packages.sh fuzz` for the fuzz build, `install-packages.sh package`
# for making the Debian package and trying it.  Runs apt-get as root, or
# through sudo; without either it names what is missing and fails.
set -eu

# libxxhash-dev gives the duplicate check its hash; crashmail is the peer tosser and binkd the peer mailer of the
# interoperability tests; zip and unzip make and open the demo's bundles;
# mandoc lints the manual pages; tin, driven in tmux, is the newsreader of the news server's tests.
packages="cmake g++ make ninja-build libgtest-dev libgmock-dev libarchive-dev zlib1g-dev libxxhash-dev crashmail binkd zip unzip mandoc tin tmux"
if [ "${1:-}" = fuzz ]; then
  packages="clang libclang-rt-14-dev"
fi
# cpack finds the package's dependencies with dpkg-shlibdeps (dpkg-dev) and
# file; lintian checks the package; man-db's man finds the installed pages.
if [ "${1:-}" = package ]; then
  packages="dpkg-dev file lintian man-db"
fi

if ! command -v dpkg >/dev/null 2>&1; then
  echo "install-packages: no dpkg here; install by hand: $packages" >&2
  exit 0
fi
missing=""
for package in $packages; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-packages: missing:$missing (install them as root)" >&2
  exit 1
fi
echo "install-packages: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update -q
# shellcheck disable=SC2086  # one word per package
$as_root apt-get install -y -q --no-install-recommends $missing
