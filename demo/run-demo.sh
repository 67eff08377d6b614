#!/bin/sh
# Lays the sample point of demo/point into a fresh scratch folder and runs
# MIRLET there: it checks the set-up, tosses the packets the boss node left, shows what the
# message stores hold, adds the area of the stray echomail and tosses again;
# then the point's user writes echomail, which a scan packs into a bundle for
# the boss node; a second scan, of a message written with `mirlet post`,
# merges into the waiting bundle; and after the
# mailer has sent it, a run's housekeeping tidies the outbound folder.  Last,
# the log the runs wrote and MIRSTAT's report of the traffic history they kept.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
mirlet=$build/mirlet
mirstat=$build/mirstat
tools=$build/demo-tools
scratch=$build/demo-point

rm -rf "$scratch"
mkdir -p "$scratch/Fido/Base" "$scratch/Fido/Netmail" "$scratch/Fido/Inbound" "$scratch/Fido/Outbound"
cp "$here/point/MIRLET.CTL" "$here/point/AREAS.BBS" "$scratch/"
"$tools/make-demo-packets" "$here/point/PACKETS.TXT" "$scratch/Fido/Inbound"
cd "$scratch"

export MIRLET="$scratch"
export DOS_DRIVE_C="$scratch"

# Runs mirlet with the given arguments and shows its exit code.  Every run of
# the demo ends well; one that does not makes the demo end with exit code 1,
# once everything is shown.
failed=0
run() {
  echo
  echo "== mirlet $*"
  status=0
  "$mirlet" "$@" || status=$?
  echo "== exit code $status"
  [ "$status" -eq 0 ] || failed=1
}

show() {
  echo
  echo "== what the message stores hold"
  "$tools/show-point" 'C:\Fido\Base' 'C:\Fido\Netmail'
  echo "== inbound folder: $(ls Fido/Inbound | tr '\n' ' ')"
}

echo "== sample point in $scratch"
echo "== inbound folder: $(ls Fido/Inbound | tr '\n' ' ')"
echo
echo "== the set-up is checked first; a check changes nothing"
run check
run toss -l
show
echo "== tossed-areas list tossed.log:"
tr -d '\r' < tossed.log

echo
echo "== the point now carries OTHER.ECHO as board 4"
printf '4   OTHER.ECHO\r\n' >> AREAS.BBS
run toss
show

outbound() {
  echo "== outbound folder: $(ls Fido/Outbound | tr '\n' ' ')"
  for bundle in Fido/Outbound/*; do
    [ -s "$bundle" ] || continue
    echo "   $(basename "$bundle") holds:"
    unzip -l "$bundle" 2>/dev/null | sed -n '4,$p' | sed 's/^/     /' || echo "     (not a zip archive)"
  done
  return 0
}

echo
echo "== the point's user writes two echomail messages (listed in ECHOMAIL.BBS)"
"$tools/enter-demo-messages" "$here/point/LOCAL.TXT" 'C:\Fido\Base'
run scan
outbound
show

# Packets are named by the second they are written in; the next scan waits
# for a second of its own.
sleep 1
echo
echo "== one more message, written with mirlet post, while the bundle still waits for the mailer"
echo "See you all there." > more.txt
run post --area=NET.CHAT --subject="P.S." --file=more.txt
run scan
outbound

echo
echo "== the mailer sends the bundle: it truncates it and deletes its attach message"
for bundle in Fido/Outbound/*; do : > "$bundle"; done
"$tools/show-point" 'C:\Fido\Base' 'C:\Fido\Netmail' | grep 'ARCmail' | while read -r msg rest; do rm -f "Fido/Netmail/$msg"; done
echo "== and a bundle of an earlier weekday lies forgotten in the outbound folder"
today=$(ls Fido/Outbound | head -n 1 | cut -d. -f2 | cut -c1-2)
other=SU; [ "$today" = SU ] && other=MO
echo stale > "Fido/Outbound/00000000.${other}0"
outbound
run toss
outbound

echo
# Files MIRLET creates get lower-case names on Linux.
echo "== the log, Fido/mirlet.log (C:\\FIDO\\MIRLET.LOG)"
tr -d '\r' < Fido/mirlet.log

echo
echo "== mirstat: the traffic history the runs kept in mirlet.his"
# MIRSTAT writes its box characters in the locale's character set (UTF-8 or
# code page 437), wherever its output goes.
"$mirstat"
exit "$failed"
