#!/bin/sh
# Lints the manual pages given with mandoc at every level, style included,
# and fails on any message but a reference to one of the project's own pages,
# which mandoc finds only once they are installed (or, once they are, finds
# missing from the system's out-of-date page database).  Without mandoc the test
# is skipped (exit 77), except under CI, where it fails.
set -u
if ! command -v mandoc >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "lint-man: mandoc is not installed" >&2
    exit 1
  fi
  echo "lint-man: mandoc is not installed, skipped"
  exit 77
fi
messages=$(mandoc -Tlint -Wstyle "$@" 2>&1)
left=$(printf '%s\n' "$messages" |
  grep -v -E 'STYLE: referenced manual not found: Xr (mirlet|mirstat|mirlet\.ctl) [15]( \([0-9]+ times\))?$' |
  grep -v -E '^mandoc: outdated mandoc\.db lacks (mirlet|mirstat|mirlet\.ctl)\([15]\) entry' |
  grep -v -E '^$')
if [ -n "$left" ]; then
  printf '%s\n' "$left" >&2
  exit 1
fi
echo "lint-man: $# pages clean"
