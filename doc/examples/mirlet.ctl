; The control file of a point on Debian whose mailer is binkd (package
; binkd, running as user ftn, which may write only below /var/spool/ftn).
; Copy it with areas.bbs to the home directory, /var/spool/ftn/mirlet, and
; after each change check it as the user ftn, as whom the runs are made:
; `runuser -u ftn -- env MIRLET=/var/spool/ftn/mirlet mirlet check`.
; Keywords in any case, one a line; a line beginning with ";" is a comment.

; The point's own address and its boss node's.
address   2:250/10.5
bossnode  2:250/10
; An address that takes the place of the own one.
;fakenet  21000/5
; The packet password agreed with the boss (8 characters at most).
password  secret12

; The Hudson message base, the netmail folder (*.MSG), and the directories
; binkd receives into and sends from (its outbound of the own zone).
hudson    /var/spool/ftn/base
netmail   /var/spool/ftn/netmail
inbound   /var/spool/ftn/inb
outbound  /var/spool/ftn/outb

; Bundles are listed in the boss's flow file, as binkd expects; `mailer
; attach` writes a file-attach message instead.
mailer    bso
; The archiver of outbound bundles: %a the bundle, %f the packet.
compress  zip -j -q %a %f
; Unpackers of inbound bundles that are not ZIP: %a the bundle, %d the
; directory to unpack into.
;unpack   arj  arj e %a %d
;unpack   rar  unrar e -y %a %d

logfile   /var/spool/ftn/mirlet/mirlet.log
; Keep the traffic history that mirstat shows.
history
;tearline My point

; A pack keeps 90 days and at most 2000 messages of each area; a toss packs
; a nearly full base first.
keep      *  90  2000
autopack

; The messages you write with `mirlet post` and `mirlet areafix`: your name,
; the text of the origin line, their character set (cp437 or latin-1) and
; the password of the boss's area manager.
;sysop    Alice Svensson
;origin   Alice's point in Uppsala
;charset  cp437
;areafix  fixpass
