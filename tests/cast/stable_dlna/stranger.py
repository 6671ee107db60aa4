#!/usr/bin/python3
# A stranger on the home network, run in its own namespace: floods a front's HTTP port.
#   trickle HOST PORT COUNT PACE_S MAX_BYTES: COUNT connections, each sending one byte of a
#     request head at once and then one every PACE_S seconds, until the server closes it or
#     MAX_BYTES went out. Prints "connected N" once all are open, then one JSON line: for each
#     connection, the bytes it sent before the server closed it (-1: still open at the end).
#   idle HOST PORT COUNT: COUNT connections that send nothing. Prints "connected N" (how many
#     the kernel completed), then holds them until it is stopped.
import json
import resource
import select
import socket
import sys
import time

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

mode, host, port, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])


def connect():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.connect((host, port))
    except OSError:
        s.close()
        return None
    return s


def trickle(pace, max_bytes):
    head = b"GET / HTTP/1.1\r\nHost: " + host.encode() + b"\r\nX-Slow: " + b"a" * 64
    conns = [connect() for _ in range(count)]
    sent = [0] * count
    closed = [False] * count
    due = [0.0] * count
    for i, s in enumerate(conns):
        if s is None:
            closed[i] = True
            sent[i] = 0
            continue
        s.setblocking(False)
    print("connected %d" % sum(1 for s in conns if s is not None), flush=True)
    while True:
        now = time.monotonic()
        live = [i for i in range(count) if not closed[i] and sent[i] < max_bytes]
        if not live:
            break
        for i in live:
            if due[i] <= now:
                try:
                    conns[i].send(head[sent[i] % len(head):][:1])
                    sent[i] += 1
                    due[i] = now + pace
                except OSError:
                    closed[i] = True
        live = [i for i in live if not closed[i] and sent[i] < max_bytes]
        if not live:
            break
        wait = max(0.0, min(due[i] for i in live) - time.monotonic())
        # The server's close is the event waited for; the pace only spaces the bytes.
        readable, _, _ = select.select([conns[i] for i in live], [], [], wait)
        for s in readable:
            i = conns.index(s)
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                closed[i] = True
    result = [sent[i] if closed[i] else -1 for i in range(count)]
    print(json.dumps(result), flush=True)


def idle():
    conns = [s for s in (connect() for _ in range(count)) if s is not None]
    print("connected %d" % len(conns), flush=True)
    while True:
        select.select([], [], [], 3600)


if mode == "trickle":
    trickle(float(sys.argv[5]), int(sys.argv[6]))
else:
    idle()
