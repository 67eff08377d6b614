#!/bin/sh
# Lays the sample point of demo/point into a fresh scratch folder and runs
# MIRLET there: a toss, then a scan, then the log the two runs wrote.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
mirlet=$(cd "$build" && pwd)/mirlet
scratch=$(cd "$build" && pwd)/demo-point

rm -rf "$scratch"
mkdir -p "$scratch/Fido/Base" "$scratch/Fido/Netmail" "$scratch/Fido/Inbound" "$scratch/Fido/Outbound"
cp "$here/point/MIRLET.CTL" "$here/point/AREAS.BBS" "$scratch/"
cd "$scratch"

export MIRLET="$scratch"
export DOS_DRIVE_C="$scratch"

# Runs mirlet with the given arguments and shows its exit code.
run() {
  echo "== mirlet $*"
  status=0
  "$mirlet" "$@" || status=$?
  echo "== exit code $status"
}

echo "== sample point in $scratch"
run toss -l
run scan
echo "== the log, Fido/MIRLET.LOG (C:\\FIDO\\MIRLET.LOG)"
tr -d '\r' < Fido/MIRLET.LOG
