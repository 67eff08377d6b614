#!/bin/sh
# Lays the sample point of demo/point into a fresh scratch folder and runs
# MIRLET there: it tosses the packets the boss node left, shows what the
# message stores hold, adds the area of the stray echomail and tosses again,
# then scans, and shows the log the runs wrote.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
mirlet=$build/mirlet
tools=$build/demo-tools
scratch=$build/demo-point

rm -rf "$scratch"
mkdir -p "$scratch/Fido/Base" "$scratch/Fido/Netmail" "$scratch/Fido/Inbound" "$scratch/Fido/Outbound"
cp "$here/point/MIRLET.CTL" "$here/point/AREAS.BBS" "$scratch/"
"$tools/make-demo-packets" "$here/point/PACKETS.TXT" "$scratch/Fido/Inbound"
cd "$scratch"

export MIRLET="$scratch"
export DOS_DRIVE_C="$scratch"

# Runs mirlet with the given arguments and shows its exit code.
run() {
  echo
  echo "== mirlet $*"
  status=0
  "$mirlet" "$@" || status=$?
  echo "== exit code $status"
}

show() {
  echo
  echo "== what the message stores hold"
  "$tools/show-point" 'C:\Fido\Base' 'C:\Fido\Netmail'
  echo "== inbound folder: $(ls Fido/Inbound | tr '\n' ' ')"
}

echo "== sample point in $scratch"
echo "== inbound folder: $(ls Fido/Inbound | tr '\n' ' ')"
run toss -l
show
echo "== tossed-areas list tossed.log:"
tr -d '\r' < tossed.log

echo
echo "== the point now carries OTHER.ECHO as board 4"
printf '4   OTHER.ECHO\r\n' >> AREAS.BBS
run toss
show

run scan
echo
echo "== the log, Fido/MIRLET.LOG (C:\\FIDO\\MIRLET.LOG)"
tr -d '\r' < Fido/MIRLET.LOG
