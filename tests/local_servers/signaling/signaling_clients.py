#!/usr/bin/python3
"""Room clients for the signaling server tests: `signaling_clients.py SCENARIO PORT [HOST]`.

Prints what went wrong and exits 1 on a failed check; every wait has a limit so a missing
message fails instead of hanging."""
import asyncio
import http.client
import socket
import sys

import websockets

LIMIT = 20
HOST = "127.0.0.1"
# The server's limits, as the C++ test passes them: MESSAGE_MAX, ROOM_MEMBERS, ROOMS.
LIMITS = {}


def check(condition, text):
    if not condition:
        print("FAILED: " + text)
        sys.exit(1)


def url(port, room):
    return "ws://%s:%d/ws/%s" % (HOST, port, room)


async def recv(ws):
    return await asyncio.wait_for(ws.recv(), LIMIT)


async def echo_and_rooms(port):
    async with websockets.connect(url(port, "Living")) as a, \
            websockets.connect(url(port, "Living")) as b, \
            websockets.connect(url(port, "living")) as other:
        await a.send('{"type":"offer","sender":"pc"}')
        check(await recv(a) == '{"type":"offer","sender":"pc"}', "author gets its own message")
        check(await recv(b) == '{"type":"offer","sender":"pc"}', "second member gets it")
        # Had "living" been the same room, the offer would come before this marker.
        await other.send("marker")
        check(await recv(other) == "marker", "a room differing in case is another room")
        await b.send("from b")
        check(await recv(a) == "from b", "messages go both ways")
        check(await recv(b) == "from b", "b hears itself")


async def late_joiner(port):
    async with websockets.connect(url(port, "late")) as first:
        await first.send("offer")
        check(await recv(first) == "offer", "offer published")
        async with websockets.connect(url(port, "late")) as late:
            await first.send("after")
            check(await recv(late) == "after", "a late joiner starts after the offer")
    # Everybody left; the room is still there for the next one.
    async with websockets.connect(url(port, "late")) as again:
        await again.send("again")
        check(await recv(again) == "again", "a room outlives its members")


async def binary_ignored(port):
    async with websockets.connect(url(port, "bin")) as a, \
            websockets.connect(url(port, "bin")) as b:
        await a.send(b"\x00\x01binary")
        await a.ping()
        await a.send("text")
        check(await recv(a) == "text", "binary frames are not relayed back")
        check(await recv(b) == "text", "nor to the others")
        await a.send("still open")
        check(await recv(a) == "still open", "the connection stays open")


def raw_member(port, room):
    """A member that reads only when told to, with a small receive buffer."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(LIMIT)
    s.connect((HOST, port))
    s.sendall(("GET /ws/%s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n" % room).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        check(chunk, "upgrade answer")
        head += chunk
    check(head.startswith(b"HTTP/1.1 101"), "upgrade accepted: %r" % head[:40])
    return s


async def slow_member(port):
    count = 600
    payload = "x" * 65536
    stalled = raw_member(port, "flood")
    async with websockets.connect(url(port, "flood"), max_size=None) as fast:
        # In batches well inside the room's buffer (8 x 64 KiB of its 1 MiB), so that only the
        # stalled member falls behind.
        batch = 8
        for start in range(0, count, batch):
            for i in range(start, start + batch):
                await fast.send("%d:%s" % (i, payload))
            for i in range(start, start + batch):
                got = await recv(fast)
                check(got.startswith("%d:" % i), "the fast member gets every message in order")
        # The stalled member reads again: what was buffered, then the server's close.
        received = 0
        stalled.settimeout(LIMIT)
        while True:
            try:
                chunk = stalled.recv(1 << 20)
            except ConnectionResetError:
                break
            if not chunk:
                break
            received += len(chunk)
        check(received < count * len(payload), "the stalled member was closed (%d bytes)" % received)
        await fast.send("after")
        check(await recv(fast) == "after", "the room goes on")


def plain_http(port):
    conn = http.client.HTTPConnection(HOST, port, timeout=LIMIT)
    conn.request("GET", "/health")
    r = conn.getresponse()
    check(r.status == 200 and r.read() == b"OK", "health answers OK")
    check(r.getheader("Access-Control-Allow-Origin") == "*", "health carries the CORS headers")
    # HEAD: GET's length and no body, so the next answer on this connection is read cleanly.
    conn.request("HEAD", "/health")
    r = conn.getresponse()
    check(r.status == 200 and r.getheader("Content-Length") == "2" and r.read() == b"", "HEAD")
    conn.request("OPTIONS", "/ws/room", headers={
        "Origin": "http://page.example", "Access-Control-Request-Method": "GET",
        "Access-Control-Request-Headers": "x-custom"})
    r = conn.getresponse()
    r.read()
    check(r.status == 200, "preflight answered: %d" % r.status)
    check(r.getheader("Access-Control-Allow-Methods") == "*", "any method")
    check(r.getheader("Access-Control-Allow-Headers") == "*", "any header")
    for path, status in (("/nothing", 404), ("/ws/", 404), ("/ws/a/b", 404), ("/ws/room", 400)):
        conn.request("GET", path)
        r = conn.getresponse()
        r.read()
        check(r.status == status, "%s answers %d, not %d" % (path, status, r.status))


async def long_room_id(port):
    room = "r%00" + "A1b2" * 200 + "%E2%82%AC"
    async with websockets.connect(url(port, room)) as a, \
            websockets.connect(url(port, "r%2500" + "A1b2" * 200 + "%E2%82%AC")) as b:
        await b.send("other")
        check(await recv(b) == "other", "an escaped percent is another room")
        await a.send("long")
        check(await recv(a) == "long", "a long opaque room id works")


async def ice_credentials(port):
    offer = ('{"type":"offer","sdp":"v=0\\r\\na=ice-ufrag:F7gI\\r\\n'
             'a=ice-pwd:x9cmlYzichV2+XlhiMu8g\\r\\n","sender":"pc"}')
    async with websockets.connect(url(port, "secret-room")) as a:
        await a.send(offer)
        check(await recv(a) == offer, "the offer is relayed unchanged")


async def closed_with(ws):
    """Reads until the server closes; the count read and the close code and reason."""
    count = 0
    try:
        while True:
            await recv(ws)
            count += 1
    except websockets.ConnectionClosed:
        pass
    return count, ws.close_code, ws.close_reason


async def normal_exchange(port, room, rounds):
    """The computer and the television as the Part has them: offer, answer, candidates."""
    offer = '{"type":"offer","sdp":"v=0\\r\\n' + "a=x\\r\\n" * 200 + '","sender":"pc"}'
    async with websockets.connect(url(port, room)) as pc, \
            websockets.connect(url(port, room)) as tv:
        for i in range(rounds):
            await tv.send('{"type":"ready"}')
            check(await recv(pc) == '{"type":"ready"}', "pc hears ready")
            check(await recv(tv) == '{"type":"ready"}', "tv hears itself")
            await pc.send(offer)
            check(await recv(pc) == offer and await recv(tv) == offer, "offer %d relayed" % i)
            answer = '{"type":"answer","sdp":"v=0 %d"}' % i
            await tv.send(answer)
            check(await recv(pc) == answer and await recv(tv) == answer, "answer relayed")
            for n in range(5):
                cand = ('{"type":"candidate","candidate":{"candidate":"candidate:%d 1 udp 1 '
                        '10.77.0.1 5000%d typ host","sdpMLineIndex":0,"sdpMid":"0"},'
                        '"sender":"pc"}' % (i, n))
                await pc.send(cand)
                check(await recv(pc) == cand and await recv(tv) == cand, "candidate relayed")


async def oversize(port, room, size, count):
    """Messages over the limit: the first closes the member, with the reason."""
    async with websockets.connect(url(port, room), max_size=None) as ws:
        sent = 0
        try:
            for _ in range(count):
                await ws.send("x" * size)
                sent += 1
        except websockets.ConnectionClosed:
            pass
        read, code, reason = await closed_with(ws)
        check(code == 1009, "too big closes with 1009, not %s" % code)
        check(reason == "message larger than %d bytes" % LIMITS["MESSAGE_MAX"],
              "the reason names the limit: %r" % reason)
        check(read == 0, "nothing of it was relayed")


async def stalled_flooder(port, room, size, count):
    """Sends without reading: it falls behind its own room's buffer and hears so."""
    async with websockets.connect(url(port, room), max_size=None, max_queue=1) as ws:
        try:
            for i in range(count):
                await ws.send("%d:" % i + "y" * size)
        except websockets.ConnectionClosed:
            pass  # closed before it sent them all
        read, code, reason = await closed_with(ws)
        check(code == 1008 and reason == "fell behind the room's buffer",
              "a member behind the buffer is told why: %s %r" % (code, reason))
        check(read < count, "it could not hold back %d messages (%d read)" % (count, read))


async def flood(port):
    big = 4 * 1024 * 1024
    budget_size = LIMITS["MESSAGE_MAX"] - 16 * 1024
    attack = asyncio.gather(
        *[oversize(port, "big-%d" % n, big, 100) for n in range(3)],
        *[stalled_flooder(port, "full-%d" % n, budget_size, 100) for n in range(3)])
    # A real exchange goes on beside the attack, and after it.
    await asyncio.gather(attack, normal_exchange(port, "normal", 20))
    await normal_exchange(port, "normal", 3)


async def refused(port, room, reason, local):
    async with websockets.connect(url(port, room), local_addr=(local, 0)) as ws:
        read, code, got = await closed_with(ws)
        check(code == 1013 and got == reason, "refused with %r, not %s %r" % (reason, code, got))


async def caps(port):
    members = LIMITS["ROOM_MEMBERS"]
    rooms = LIMITS["ROOMS"]
    # Each source address of its own, so no peer runs into its connection share.
    def source(n):
        return "127.0.1.%d" % (n + 1)
    full = [await websockets.connect(url(port, "full"), local_addr=(source(n), 0))
            for n in range(members)]
    await refused(port, "full", "room is full", source(members))
    await full[0].send("still here")
    for ws in full:
        check(await recv(ws) == "still here", "the full room works")
    others = [await websockets.connect(url(port, "room-%d" % n), local_addr=(source(n), 0))
              for n in range(rooms - 1)]
    await refused(port, "one-too-many", "too many rooms", source(rooms))
    await others[0].close()
    # The room goes once the server has seen its member leave: a new one joins then.
    for attempt in range(100):
        ws = await websockets.connect(url(port, "newcomer"), local_addr=(source(rooms), 0))
        try:
            await ws.send("joined")
            if await recv(ws) == "joined":
                break
        except websockets.ConnectionClosed:
            pass
    else:
        check(False, "a room freed by its last member is free for another")
    await ws.close()
    for ws in full + others[1:]:
        await ws.close()


async def join_leave(port):
    for i in range(int(LIMITS.get("CYCLES", 100))):
        async with websockets.connect(url(port, "cycle")) as ws:
            await ws.send("hello %d" % i)
            check(await recv(ws) == "hello %d" % i, "cycle %d" % i)


SCENARIOS = {
    "ice_credentials": ice_credentials,
    "echo_and_rooms": echo_and_rooms,
    "late_joiner": late_joiner,
    "binary_ignored": binary_ignored,
    "slow_member": slow_member,
    "long_room_id": long_room_id,
    "flood": flood,
    "caps": caps,
    "join_leave": join_leave,
}

if __name__ == "__main__":
    name, port = sys.argv[1], int(sys.argv[2])
    if len(sys.argv) > 3:
        HOST = sys.argv[3]
    for setting in sys.argv[4:]:
        key, value = setting.split("=", 1)
        LIMITS[key] = int(value)
    if name == "plain_http":
        plain_http(port)
    else:
        asyncio.run(SCENARIOS[name](port))
    print("ok")
