#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus into corpus/<target>/: a few well-formed inputs of each
parser, so that a short run starts from the shapes the parser takes instead of from nothing."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
TTYPE, NAWS, ECHO, SGA, BINARY = 24, 31, 1, 3, 0


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def telnet_seeds():
    # Steering: flags (1 our offers, 2 half the room), then the piece size less one.
    caller = bytes([IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, DO, ECHO, IAC, DO, SGA,
                    IAC, SB, TTYPE, 0]) + b"XTERM-256color" + bytes([IAC, SE])
    caller += bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]) + b"Nightowl\r\n"
    write("telnet_fuzz", "negotiating_caller", bytes([1, 255]) + caller)
    write("telnet_fuzz", "one_byte_pieces", bytes([3, 0]) + caller)
    write("telnet_fuzz", "board_negotiated", bytes([0, 7]) + b"abc\r\x00def\r\n" +
          bytes([IAC, IAC, IAC, DO, BINARY, IAC, WILL, BINARY]) + b"\xff\xff")
    write("telnet_fuzz", "huge_size", bytes([1, 15]) +
          bytes([IAC, SB, NAWS, 255, 255, 255, 255, 255, 255, IAC, SE, IAC, SB, NAWS, 0, 0, 0, 0,
                 IAC, SE]))


def key_seeds():
    # Key strings: their count, then for each its length, bytes, code and scan; eight steering
    # bytes; then the terminal's bytes.
    no_table = bytes([0])
    steering = bytes([1, 3, 40, 0, 63, 10, 2, 50])
    keys = (b"ab\x1b[A\x1b[B\x1bOP\x1b[3~\x1b[2~\x1b[H\x1b[F\x1b[5~\x1b[6~\x7f\x08\r\x03\x1b"
            b"\xc3\xa9\xe2\x94\x80")
    write("key_input_fuzz", "keys", no_table + steering + keys)
    replies = (b"\x1bP1$r0;48;2;1;2;3m\x1b\\\x1b]4;1;rgb:aaaa/0000/0000\x1b\\\x1bP1$r2 q\x1b\\"
               b"\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c\x1b[50;80R\x1b[?62;22c")
    write("key_input_fuzz", "probe_replies", no_table + steering + replies)
    cterm = b"\x1b[=67;84;101;114;109;49;51;50;48c\x1b[<0;3;4c\x1b[25;80R"
    write("key_input_fuzz", "cterm_replies", no_table + steering + cterm)
    table = bytes([2, 3]) + b"\x1bOw" + bytes([0, 79]) + bytes([1, 0x7F, 0, 83])
    write("key_input_fuzz", "terminal_table", table + steering + b"\x1bOw\x7fx")
    write("key_input_fuzz", "long_string", no_table + steering + b"\x1b]" + b"x" * 600 +
          b"\x1b\\\x1b[" + b"1;" * 200 + b"A")


def terminfo_entry(names, bools, numbers, strings, extended=b"", wide=False):
    """A compiled entry: header, names, booleans, numbers, string offsets and table."""
    table = b""
    offsets = []
    for s in strings:
        if s is None:
            offsets.append(-1)
        else:
            offsets.append(len(table))
            table += s + b"\0"
    name_bytes = names + b"\0"
    magic = 0o1036 if wide else 0o432
    out = struct.pack("<6h", magic, len(name_bytes), len(bools), len(numbers), len(offsets),
                      len(table))
    out += name_bytes + bytes(bools)
    if len(out) % 2:
        out += b"\0"
    out += b"".join(struct.pack("<i" if wide else "<h", n) for n in numbers)
    out += b"".join(struct.pack("<h", o) for o in offsets)
    return out + table + extended


def terminfo_seeds():
    bools = [0] * 29
    bools[28] = 1  # bce
    numbers = [-1] * 14
    numbers[13] = 256  # colors
    strings = [None] * 90
    strings[55] = b"\x08"       # kbs
    strings[59] = b"\x1b[3~"    # kdch1
    strings[76] = b"\x1b[H"     # khome
    strings[87] = b"\x1bOA"     # kcuu1
    strings[61] = b"\x1bOB"     # kcud1
    strings[83] = b"\x1bOC"     # kcuf1
    strings[79] = b"\x1bOD"     # kcub1
    strings[66] = b"\x1bOP"     # kf1
    strings[89] = b"\x1b[?1h\x1b="  # smkx
    strings[88] = b"\x1b[?1l\x1b>"  # rmkx
    write("terminfo_fuzz", "legacy", terminfo_entry(b"fuzz|a seed entry", bools, numbers,
                                                     strings))
    extended = struct.pack("<5h", 1, 0, 0, 1, 4) + b"\0\0RGB\0"
    write("terminfo_fuzz", "wide_with_rgb",
          terminfo_entry(b"fuzz-direct|a 24-bit seed", bools, [1 << 24] * 14, strings, extended,
                         wide=True))
    write("terminfo_fuzz", "header_only", struct.pack("<6h", 0o432, 0, 0, 0, 0, 0))


def drop_file_seeds():
    lines = [b"2", b"5", b"0", b"HALCYON BBS", b"7", b"Ann Lee", b"Nightowl", b"100", b"60",
             b"1", b"3"]
    write("drop_file_fuzz", "telnet_crlf", b"".join(l + b"\r\n" for l in lines))
    local = list(lines)
    local[0], local[1] = b"0", b"-1"
    write("drop_file_fuzz", "local_lf", b"".join(l + b"\n" for l in local))
    serial = list(lines)
    serial[0] = b"1"
    write("drop_file_fuzz", "serial", b"\r\n".join(serial))


def module_seeds():
    header = bytearray(1084)
    header[0:9] = b"fuzz seed"
    sample = 20
    struct.pack_into(">H", header, sample + 22, 16)      # 16 words
    header[sample + 24] = 0                              # finetune
    header[sample + 25] = 64                             # volume
    struct.pack_into(">HH", header, sample + 26, 0, 1)   # played once
    header[950] = 2
    header[951] = 127
    header[952] = 0
    header[953] = 1
    header[1080:1084] = b"M.K."
    patterns = bytearray(2 * 1024)
    # One note of sample 1 at period 428 (C-2), then a speed effect.
    patterns[0:4] = bytes([0x01, 0xAC, 0x10, 0x00])
    patterns[4:8] = bytes([0x00, 0x00, 0x0F, 0x06])
    data = bytes((i * 16) & 0xFF for i in range(32))
    write("module_check_fuzz", "two_patterns", bytes(header) + bytes(patterns) + data)
    write("module_check_fuzz", "header_only", bytes(header))


if __name__ == "__main__":
    telnet_seeds()
    key_seeds()
    terminfo_seeds()
    drop_file_seeds()
    module_seeds()
