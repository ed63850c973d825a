#!/usr/bin/env python3
"""A browser on a slow link, through the WebSocket gateway: how late the door's screens arrive
and what the gateway holds meanwhile.

Starts `halcyon --telnet` per connection on a loopback port and websockify handed a listening
socket (as their units run them), then connects one WebSocket caller that names itself
xterm-256color at 80x50, types nothing, and reads at RATE bytes a second (0: as fast as it can)
through a small receive buffer. Prints when the first bytes, page I's header and every 25 000th byte
arrive, and the gateway's and the door's memory each few seconds.

    bench/web_slow_link.py HALCYON [RATE ...]
"""
import base64, os, select, socket, subprocess, sys, tempfile, time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TTYPE, NAWS = 24, 31


def door_socket(halcyon, spool):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    # A tiny inetd: one door per connection, the connection its standard input and output.
    pid = os.fork()
    if pid == 0:
        while True:
            c, _ = s.accept()
            if os.fork() == 0:
                os.dup2(c.fileno(), 0)
                os.dup2(c.fileno(), 1)
                os.execv(halcyon, [halcyon, "--telnet", "--spool", spool])
            c.close()
    return s.getsockname()[1], pid


def gateway(door_port):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    p = subprocess.Popen(["websockify", "--inetd", "--heartbeat=25", "127.0.0.1:%d" % door_port],
                         stdin=s.fileno(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return s.getsockname()[1], p


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return 0
    return 0


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        return 0
    return 0


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def masked(payload):
    mask = os.urandom(4)
    n = len(payload)
    head = bytes([0x82]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126, n >> 8, n & 255]))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def run(halcyon, rate, seconds=60):
    spool = tempfile.mkdtemp()
    door_port, door_pid = door_socket(halcyon, spool)
    ws_port, ws = gateway(door_port)
    time.sleep(0.5)
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.connect(("127.0.0.1", ws_port))
    key = base64.b64encode(os.urandom(16)).decode()
    c.sendall(("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Protocol: binary\r\n\r\n" % key).encode())
    buf = b""
    while b"\r\n\r\n" not in buf:
        buf += c.recv(1)
    start = time.monotonic()
    stream = b""  # the payloads, telnet included
    marks = {}
    samples = []
    frame = b""
    next_sample = start
    while time.monotonic() - start < seconds:
        now = time.monotonic()
        if now >= next_sample:
            kids = children(ws.pid)
            gw = sum(rss_kb(k) for k in kids)
            gw_pss = sum(pss_kb(k) for k in kids)
            doors = [d for d in children(door_pid)]
            samples.append((now - start, len(stream), gw, gw_pss,
                            sum(rss_kb(d) for d in doors), sum(pss_kb(d) for d in doors)))
            next_sample += 5
        r, _, _ = select.select([c], [], [], 0.05)
        if not r:
            continue
        chunk = c.recv(256 if rate else 65536)
        if not chunk:
            break
        frame += chunk
        while len(frame) >= 2:
            n = frame[1] & 127
            off = 2
            if n == 126:
                if len(frame) < 4:
                    break
                n = int.from_bytes(frame[2:4], "big")
                off = 4
            elif n == 127:
                if len(frame) < 10:
                    break
                n = int.from_bytes(frame[2:10], "big")
                off = 10
            if len(frame) < off + n:
                break
            opcode = frame[0] & 15
            payload = frame[off:off + n]
            frame = frame[off + n:]
            if opcode == 2:
                answer = b""
                if bytes([IAC, DO, TTYPE]) in payload:
                    answer += bytes([IAC, WILL, TTYPE])
                if bytes([IAC, SB, TTYPE, 1, IAC, SE]) in payload:
                    answer += bytes([IAC, SB, TTYPE, 0]) + b"xterm-256color" + bytes([IAC, SE])
                if bytes([IAC, DO, NAWS]) in payload:
                    answer += bytes([IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 50, IAC, SE])
                if answer:
                    c.sendall(masked(answer))
                stream += payload
        t = time.monotonic() - start
        for name, marker in (("first screen bytes", b"\x1b["),
                             ("page I's header", b"HALCYON Application Generator")):
            if name not in marks and marker in stream:
                marks[name] = (t, len(stream))
        while True:
            step = 25000 * (1 + sum(1 for k in marks if k.startswith("byte ")))
            if len(stream) < step:
                break
            marks["byte %d" % step] = (t, len(stream))
        if rate:
            time.sleep(len(chunk) / rate)
    c.close()
    ws.terminate()
    os.kill(door_pid, 9)
    return marks, samples


def main():
    halcyon = sys.argv[1]
    rates = [int(r) for r in sys.argv[2:]] or [0, 8000, 2000]
    for rate in rates:
        marks, samples = run(halcyon, rate)
        print("read at %s:" % ("full speed" if not rate else "%d bytes/s" % rate))
        for name, (t, n) in marks.items():
            print("  %-20s at %6.2f s, %7d bytes in" % (name, t, n))
        for t, n, gw, gwp, door, doorp in samples:
            print("  %5.1f s: %7d bytes in; gateway's child RSS %6d kB (PSS %6d kB), door RSS %5d kB (PSS %5d kB)"
                  % (t, n, gw, gwp, door, doorp))


main()
