#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Every record is spelled out here byte by byte (little-endian), apart from the
program's own code, so that a fault in that code cannot shape its seeds.
Run it from anywhere: python3 fuzz/make_seeds.py.  The files it writes are
committed; running it again rewrites them unchanged.
"""
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


def fixed(text, width):
    """`text` in a field of `width` bytes, zeros after it."""
    raw = text.encode("latin-1")[:width]
    return raw + bytes(width - len(raw))


def counted(text, capacity):
    """A length byte, then `text` in a field of `capacity` bytes."""
    raw = text.encode("latin-1")[:capacity]
    return bytes([len(raw)]) + fixed(text, capacity)


# --- type-2 packets -------------------------------------------------------

def packet_header(packet_type=2, password="", baud=0):
    head = struct.pack("<12H", 10, 5, 2026, 11, 22, 10, 0, 0, baud, packet_type, 250, 250)
    head += bytes([0, 0]) + fixed(password, 8)
    head += struct.pack("<2H", 2, 2) + bytes(8) + struct.pack("<4H", 2, 2, 0, 5) + bytes(4)
    assert len(head) == 58
    return head


def packed_message(text, to="All", frm="Joe Node", subject="Hello", attribute=0):
    head = struct.pack("<7H", 2, 10, 10, 250, 250, attribute, 0)
    strings = [b"22 Dec 26  10:00:00", to.encode(), frm.encode(), subject.encode(), text.encode("latin-1")]
    return head + b"".join(s + b"\0" for s in strings)


def echomail(area, body):
    return ("AREA:%s\r%s\r--- Boss tosser 2.0\r * Origin: The boss node (2:250/10)\r"
            "SEEN-BY: 250/10 11\r\x01PATH: 250/10\r" % (area, body))


def packets():
    messages = (packed_message(echomail("NET.CHAT", "Hi all,\rthe meeting is on Friday."))
                + packed_message(echomail("OTHER.ECHO", "An area the point does not carry."))
                + packed_message(echomail("ZERO", "Board 0 is no board of the base."))
                + packed_message("Welcome to net 250.\r", to="Point Sysop", subject="Welcome", attribute=1))
    write("packet_fuzz", "echomail_and_netmail.pkt", packet_header() + messages + bytes(2))
    # Bit 0 of the baud word: cut echomail at its SEEN-BY lines.
    write("packet_fuzz", "strip_seen_by.pkt",
          packet_header(baud=1) + packed_message(echomail("LOCAL", "Short.")) + bytes(2))
    # The packet ends inside its second message.
    whole = packed_message(echomail("FIDO.TEST", "Testing 1 2 3."))
    write("packet_fuzz", "cut_short.pkt", packet_header() + whole + whole[:40])
    write("packet_fuzz", "too_short.pkt", packet_header()[:30])
    write("packet_fuzz", "type_3.pkt", packet_header(packet_type=3) + whole + bytes(2))


# --- stored messages ------------------------------------------------------

def stored_header(frm="Anna", to="Bob", subject="Stray", attribute=0):
    head = fixed(frm, 36) + fixed(to, 36) + fixed(subject, 72) + fixed("05 Mar 91  14:02:33", 20)
    head += struct.pack("<13H", 0, 10, 10, 0, 250, 250, 2, 2, 5, 0, 0, attribute, 0)
    assert len(head) == 190
    return head


def stored_messages():
    target = "stored_message_fuzz"
    write(target, "area_local.msg", stored_header() + echomail("LOCAL", "Stray echomail.").encode())
    write(target, "area_late.msg", stored_header() + (b"x" * 70) + b"AREA:NET.CHAT\rlate\r")
    write(target, "area_not_carried.msg", stored_header() + echomail("OTHER.ECHO", "Not carried.").encode())
    write(target, "netmail.msg", stored_header(subject="Hello", attribute=1) + b"Plain netmail\r")
    write(target, "short.msg", stored_header()[:100])


# --- the Hudson base ------------------------------------------------------

def hudson_header(num, board, start_block, blocks, to, subject, attr=0):
    head = struct.pack("<10h", num, 0, 0, 0, start_block, blocks, 250, 5, 250, 10)
    head += bytes([2, 2]) + struct.pack("<h", 0) + bytes([attr, 0, board])
    head += counted("14:02", 5) + counted("03-05-91", 8) + counted(to, 35) + counted("Joe", 35)
    head += counted(subject, 72)
    assert len(head) == 187
    return head


def base_frame(files, snapshot_headers, snapshot_blocks, snapshot_high):
    frame = struct.pack("<6H", *(len(f) for f in files))
    frame += struct.pack("<HHh", snapshot_headers, snapshot_blocks, snapshot_high)
    return frame + b"".join(files)


def bases():
    local = 0x40
    info = struct.pack("<3h", 1, 2, 2) + struct.pack("<200h", 1, 1, *([0] * 198))
    idx = struct.pack("<hB", 1, 1) + struct.pack("<hB", 2, 2)
    hdr = hudson_header(1, 1, 0, 1, "All", "First") + hudson_header(2, 2, 1, 1, "Bob", "Mine", attr=local)
    txt = counted("Tossed echomail\r", 255) + counted("Written by the point\r", 255)
    toidx = counted("All", 35) + counted("Bob", 35)
    echomail_list = struct.pack("<H", 1)
    # Sound: an echomail message and, behind the snapshot, one of the editor.
    write("base_fuzz", "two_messages", base_frame([idx, info, hdr, txt, toidx, echomail_list], 1, 1, 1))
    # The same base cut short half-way through adding its second message.
    write("base_fuzz", "cut_while_adding",
          base_frame([idx[:3], info, hdr[:187 + 60], txt, toidx, echomail_list], 0, 0, 0))
    write("base_fuzz", "empty", base_frame([b""] * 6, 0, 0, 0))


# --- control file and areas file ------------------------------------------

def config():
    control = (b"; Control file of a point\r\n"
               b"address   2:250/10.5\r\n"
               b"bossnode  2:250/10\r\n"
               b"fakenet   250/10.5\n"
               b"password  SECRET\r\n"
               b"hudson    C:\\Fido\\Base\r\n"
               b"netmail   C:\\Fido\\Netmail\\\r\n"
               b"inbound   C:\\Fido\\Inbound\r\n"
               b"outbound  C:\\Fido\\Outbound\r\n"
               b"compress  zip -j -q %a %f\r\n"
               b"history\r\n"
               b"tearline  The MIRLET sample point\r\n")
    areas = (b"; Areas of the point: board number, area tag.\r\n"
             b"Sample point areas ! Sysop\r\n"
             b"1   LOCAL\r\n"
             b"2   NET.CHAT     2:250/10\r\n"
             b"0200 FIDO.TEST\n"
             b"12345 A.TAG.LONGER.THAN.TWENTY.NINE.CHARACTERS\r\n\x1a")
    write("config_fuzz", "sample_point", control + b"\0" + areas)
    write("config_fuzz", "control_only", b"ADDRESS 1:2/3\r\nTearline\r\nPassword TOOLONGPASSWORD\r\n")


# --- history file ---------------------------------------------------------

def history_record(tag, board, day, year, counts):
    record = fixed(tag, 30) + struct.pack("<hHHH4I", board, 0, day, year, *counts) + bytes(4)
    assert len(record) == 58
    return record


def history():
    records = (history_record("LOCAL", 1, 352, 2026, (10, 5120, 2, 300))
               + history_record("NET.CHAT", 2, 10, 2025, (400, 655360, 0, 0)))
    write("history_fuzz", "two_records", records)
    write("history_fuzz", "short_last_record", records[:58 + 40])


# --- ZIP bundles ------------------------------------------------------------

def zip_bundle(members):
    """A ZIP file of (name, bytes, compressed) members, with fixed dates, by
    Python's own zipfile."""
    import io
    import zipfile
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data, compressed in members:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 22, 10, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if compressed else zipfile.ZIP_STORED
            archive.writestr(info, data)
    return out.getvalue()


def bundles():
    packet = packet_header() + packed_message(echomail("NET.CHAT", "Hi all.")) + bytes(2)
    two = zip_bundle([("4A3B0001.PKT", packet, True), ("4a3b0002.pkt", packet, False)])
    write("zip_fuzz", "two_packets.zip", two)
    write("zip_fuzz", "paths_and_others.zip",
          zip_bundle([("../up.pkt", packet, True), ("sub/dir/in.PKT", packet, False),
                      ("readme.txt", b"not a packet", True), ("dir/", b"", False)]))
    write("zip_fuzz", "cut_short.zip", two[:len(two) // 2])


# --- run journals ------------------------------------------------------------

def journal_record(kind, payload):
    """One journal record: length, kind, payload and the CRC-32 of them."""
    import zlib
    head = struct.pack("<IB", len(payload), kind) + payload
    return head + struct.pack("<I", zlib.crc32(head) & 0xFFFFFFFF)


def string(text):
    raw = text.encode("latin-1")
    return struct.pack("<H", len(raw)) + raw


def journals():
    # The first byte picks the journal: 0 the unpacking's, 1 the scan's,
    # 2 the netmail export's, 3 the toss's, 4 the pack's.
    unpacked = (string("00FA000A.SU0") + struct.pack("<QI", 100, 1)
                + string(".MIRLET.1.UNP") + string("4A3B0002.PKT"))
    write("journal_fuzz", "unpack_honest", bytes([0]) + journal_record(1, unpacked))
    hostile = (string("..\\MIRLET.CTL") + struct.pack("<QI", 19, 1)
               + string(".MIRLET.1.UNP") + string("C:\\..\\victim.txt"))
    write("journal_fuzz", "unpack_hostile", bytes([0]) + journal_record(1, hostile))
    packet = string("6769A2F1.PKT") + struct.pack("<I", 1) + struct.pack("<IHB", 0, 1, 0x60)
    write("journal_fuzz", "scan_packet", bytes([1]) + journal_record(1, packet))
    write("journal_fuzz", "scan_bundled_cut", bytes([1]) + journal_record(2, packet)[:-3])
    export = (string(".MIRLET.NETMAIL.OUT") + string("00FA000A.OUT") + struct.pack("<QI", 0, 1)
              + string("1.MSG") + bytes([0, 0]))
    write("journal_fuzz", "netmail_export", bytes([2]) + journal_record(1, export))
    # The toss's: a batch begun on an empty base for the packet 4A3B0001.PKT
    # of 60 bytes, then that batch committed.
    begin = struct.pack("<QQH", 0, 0, 0) + string("4A3B0001.PKT") + struct.pack("<Q", 60)
    write("journal_fuzz", "toss_begun", bytes([3]) + journal_record(1, begin))
    commit = (string("4A3B0001.PKT") + struct.pack("<QI", 60, 0) + struct.pack("<I", 0) + string("")
              + bytes([0]))
    write("journal_fuzz", "toss_committed", bytes([3]) + journal_record(1, begin) + journal_record(2, commit))
    write("journal_fuzz", "toss_torn", bytes([3]) + journal_record(1, begin)[:9])
    # The pack's: a switch naming one new file, of no bytes, whose CRC-32 is 0.
    switch = string("MSGIDX.BBS") + struct.pack("<QI", 0, 0)
    write("journal_fuzz", "pack_switch", bytes([4]) + journal_record(ord("S"), switch))


def main():
    packets()
    stored_messages()
    bases()
    config()
    history()
    bundles()
    journals()


if __name__ == "__main__":
    main()
