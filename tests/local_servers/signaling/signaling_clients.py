#!/usr/bin/python3
"""Room clients for the signaling server tests: `signaling_clients.py SCENARIO PORT`.

Prints what went wrong and exits 1 on a failed check; every wait has a limit so a missing
message fails instead of hanging."""
import asyncio
import http.client
import socket
import sys

import websockets

LIMIT = 20


def check(condition, text):
    if not condition:
        print("FAILED: " + text)
        sys.exit(1)


def url(port, room):
    return "ws://127.0.0.1:%d/ws/%s" % (port, room)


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
    s.connect(("127.0.0.1", port))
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
        # In batches well inside the ring, so that only the stalled member falls behind.
        for start in range(0, count, 50):
            for i in range(start, start + 50):
                await fast.send("%d:%s" % (i, payload))
            for i in range(start, start + 50):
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
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=LIMIT)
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


SCENARIOS = {
    "ice_credentials": ice_credentials,
    "echo_and_rooms": echo_and_rooms,
    "late_joiner": late_joiner,
    "binary_ignored": binary_ignored,
    "slow_member": slow_member,
    "long_room_id": long_room_id,
}

if __name__ == "__main__":
    name, port = sys.argv[1], int(sys.argv[2])
    if name == "plain_http":
        plain_http(port)
    else:
        asyncio.run(SCENARIOS[name](port))
    print("ok")
