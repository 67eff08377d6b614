; Control file of the sample point 2:250/10.5 below the boss node 2:250/10.
; Drive C: is the demo's scratch folder (DOS_DRIVE_C), so the DOS paths
; below find the mixed-case folders there.
address   2:250/10.5
bossnode  2:250/10
password  SECRET
hudson    C:\Fido\Base
netmail   C:\Fido\Netmail
inbound   C:\Fido\Inbound
outbound  C:\Fido\Outbound
compress  zip -j -q %a %f
logfile   C:\Fido\Mirlet.Log
history
tearline  The MIRLET sample point
sysop     Point Sysop
origin    The MIRLET sample point
