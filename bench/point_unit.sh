#!/bin/sh
# point_unit.sh MIRLET WORK KIND [strace] - one run of MIRLET on a fresh point under WORK/units/,
# for whole-process timing (and, with "strace", a count of its system calls in
# WORK/strace-KIND.txt). KIND is one of
#   packet:NAME  toss WORK/pkt-NAME.pkt (echomail or netmail)
#   stray        toss with the stored messages of WORK/stray (from mkstray.py) to import
#   scan         scan the base WORK/scanbase (a base marked by mklocal.py); the archiver
#                only appends the packet to the bundle
set -eu
M=$1; W=$2; K=$3
mkdir -p "$W/units"
D=$(mktemp -d "$W/units/XXXXXX")
mkdir "$D/inbound" "$D/outbound"
printf '#!/bin/sh\ncat "$3" >> "$2"\n' > "$D/append"
chmod +x "$D/append"
printf 'address 2:280/100.5\r\nbossnode 2:280/100\r\nhudson %s/base\r\nnetmail %s/netmail\r\ninbound %s/inbound\r\noutbound %s/outbound\r\ncompress %s/append a %%a %%f\r\n' "$D" "$D" "$D" "$D" "$D" > "$D/mirlet.ctl"
printf '1 BENCH.ONE\r\n2 BENCH.TWO\r\n3 BENCH.THREE\r\n4 BENCH.FOUR\r\n' > "$D/areas.bbs"
command=toss
case $K in
packet:*) mkdir "$D/base" "$D/netmail"; cp "$W/pkt-${K#packet:}.pkt" "$D/inbound/0000beef.pkt" ;;
stray) mkdir "$D/base"; cp -r "$W/stray" "$D/netmail" ;;
scan) mkdir "$D/netmail"; cp -r "$W/scanbase" "$D/base"; command=scan ;;
*) echo "point_unit.sh: unknown kind $K" >&2; exit 2 ;;
esac
cd "$D"
if [ "${4:-}" = strace ]; then
  strace -f -c -o "$W/strace-$(echo "$K" | tr : -).txt" "$M" $command >/dev/null
else
  "$M" $command >/dev/null
fi
