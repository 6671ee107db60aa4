#!/usr/bin/env python3
"""A fake Android television: the device side of adb over TCP, for real adb to talk to.

Usage (run it inside the network namespace the test made, next to adb and the harness):
  fake_android_tv.py --listen 127.0.0.1:0 --root DIR [--record FILE] [--fixtures FILE]
                     [--mode normal|silent|unauthorized] [--screen PNG]
It prints "ready <address>:<port>" on standard output once it listens, then serves until it is
stopped. Connect with `adb connect <address>:<port>`.

- The television's files live under --root (/data/local/tmp/x is ROOT/data/local/tmp/x);
  installed packages are kept as ROOT/installed/<n>.apk.
- --record gets one JSON line per service string adb opens ("shell,v2,raw:echo ok", "sync:",
  "exec:cmd package 'install' -S 12 -r", ...).
- --fixtures: JSON {"<shell command>": {"stdout": "", "stderr": "", "exit": 0}}; a key ending in
  "*" matches commands starting with the rest. Fixtures come before the built-in commands:
  echo, ps, pm list packages, monkey, am force-stop, uninstall, getprop and the device
  details' queries (STOCK_ANSWERS), rm, screencap -p, screenrecord
  (until "pkill -2 screenrecord" or its time limit; it leaves an MP4 that ffmpeg makes).
- --mode silent answers nothing; unauthorized asks for a key and never accepts one.
"""
import argparse
import asyncio
import json
import os
import shlex
import struct
import sys
import tempfile

A_CNXN, A_AUTH, A_OPEN, A_OKAY, A_CLSE, A_WRTE = (
    0x4E584E43, 0x48545541, 0x4E45504F, 0x59414B4F, 0x45534C43, 0x45545257)
VERSION = 0x01000001
BANNER = (b"device::ro.product.name=velmora_fake_tv;ro.product.model=Fake TV;"
          b"ro.product.device=fake_tv;features=shell_v2,cmd")

DEFAULT_PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8cf000000040101005bcd6b9b0000000049454e44ae426082")

PS_LINES = ("USER PID PPID VSZ RSS WCHAN ADDR S NAME\n"
            "root 1 0 100 10 0 0 S init\n"
            "system 500 1 100 10 0 0 S system_server\n"
            "u0_a10 900 1 100 10 0 0 S com.example.player\n"
            "u0_a11 901 1 100 10 0 0 S com.android.tv.settings\n"
            "shell 1000 1 100 10 0 0 R ps\n")


# A believable television for the device details' queries; fixtures override any of them.
STOCK_ANSWERS = {
    "wm size": "Physical size: 1920x1080\n",
    "wm density": "Physical density: 320\n",
    "df -h /data": "Filesystem Size Used Avail Use% Mounted on\n"
                   "/dev/block/dm-5 25G 12.5G 12.5G 50% /data\n",
    "cat /proc/meminfo": "MemTotal:        2048000 kB\nMemFree:          512000 kB\n"
                         "MemAvailable:    1024000 kB\n",
    "cat /proc/cpuinfo": "processor\t: 0\nprocessor\t: 1\nprocessor\t: 2\nprocessor\t: 3\n"
                         "Hardware\t: Fake TV SoC\n",
    "uptime -p": "up 2 hours, 5 minutes\n",
    "ip route": "default via 10.77.0.1 dev eth0\n"
                "10.77.0.0/24 dev eth0 proto kernel scope link src 10.77.0.2\n",
    "ip addr show eth0": "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n"
                        "    link/ether 02:42:0a:4d:00:02 brd ff:ff:ff:ff:ff:ff\n"
                        "    inet 10.77.0.2/24 brd 10.77.0.255 scope global eth0\n",
    "cat /sys/class/net/eth0/address": "02:42:0a:4d:00:02\n",
    "settings get global bluetooth_name": "Fake TV\n",
    "settings get global bluetooth_on": "1\n",
}
PROPERTIES = {
    "ro.product.model": "Fake TV", "ro.build.version.release": "11",
    "ro.build.version.sdk": "30", "ro.serialno": "FAKETV0001", "ro.product.cpu.abi": "arm64-v8a",
    "ro.hardware": "faketv",
}


def packet(command, arg0, arg1, data=b""):
    return struct.pack("<6I", command, arg0, arg1, len(data), sum(data) & 0xFFFFFFFF,
                       command ^ 0xFFFFFFFF) + data


class Television:
    def __init__(self, args):
        self.root = args.root
        self.mode = args.mode
        self.record_path = args.record
        self.fixtures = {}
        if args.fixtures:
            with open(args.fixtures, encoding="utf-8") as f:
                self.fixtures = json.load(f)
        self.screen = DEFAULT_PNG
        if args.screen:
            with open(args.screen, "rb") as f:
                self.screen = f.read()
        self.recordings = []  # (stop, done) events per running screenrecord
        self.installs = 0

    def local(self, remote):
        return os.path.join(self.root, remote.lstrip("/"))

    def record(self, service):
        if self.record_path:
            with open(self.record_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(service, ensure_ascii=False) + "\n")

    def fixture(self, command):
        if command in self.fixtures:
            return self.fixtures[command]
        for key, answer in self.fixtures.items():
            if key.endswith("*") and command.startswith(key[:-1]):
                return answer
        return None


class Stream:
    """One adb stream: the remote end's id, incoming bytes and the acknowledgement of writes."""

    def __init__(self, conn, local_id, remote_id):
        self.conn = conn
        self.local_id = local_id
        self.remote_id = remote_id
        self.incoming = asyncio.Queue()
        self.acked = asyncio.Event()
        self.closed = False
        self.buffer = b""

    async def write(self, data):
        for at in range(0, len(data), self.conn.max_data):
            if self.closed:
                return
            self.acked.clear()
            self.conn.send(packet(A_WRTE, self.local_id, self.remote_id,
                                  data[at:at + self.conn.max_data]))
            await self.acked.wait()

    async def read_exactly(self, count):
        while len(self.buffer) < count:
            chunk = await self.incoming.get()
            if chunk is None:
                raise EOFError
            self.buffer += chunk
        out, self.buffer = self.buffer[:count], self.buffer[count:]
        return out

    def close(self):
        if not self.closed:
            self.closed = True
            self.acked.set()
            self.conn.send(packet(A_CLSE, self.local_id, self.remote_id))


class Connection:
    def __init__(self, tv, reader, writer):
        self.tv = tv
        self.reader = reader
        self.writer = writer
        self.max_data = 4096
        self.streams = {}
        self.next_id = 1
        self.tasks = set()

    def send(self, data):
        if not self.writer.is_closing():
            self.writer.write(data)

    async def serve(self):
        try:
            while True:
                head = await self.reader.readexactly(24)
                command, arg0, arg1, length, _, _ = struct.unpack("<6I", head)
                data = await self.reader.readexactly(length) if length else b""
                if self.tv.mode == "silent":
                    continue
                await self.handle(command, arg0, arg1, data)
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            for stream in self.streams.values():
                stream.closed = True
                stream.acked.set()
                stream.incoming.put_nowait(None)
            self.writer.close()

    async def handle(self, command, arg0, arg1, data):
        if command == A_CNXN:
            self.max_data = max(256, min(arg1, 256 * 1024))
            if self.tv.mode == "unauthorized":
                self.send(packet(A_AUTH, 1, 0, os.urandom(20)))
            else:
                self.send(packet(A_CNXN, min(arg0, VERSION), self.max_data, BANNER))
        elif command == A_AUTH:
            if arg0 == 2:  # a signature: never the right one
                self.send(packet(A_AUTH, 1, 0, os.urandom(20)))
            # a public key (3) would need the user's consent on the screen: none comes
        elif command == A_OPEN:
            service = data.rstrip(b"\0").decode("utf-8", "replace")
            self.tv.record(service)
            local_id = self.next_id
            self.next_id += 1
            stream = Stream(self, local_id, arg0)
            self.streams[local_id] = stream
            self.send(packet(A_OKAY, local_id, arg0))
            task = asyncio.create_task(self.run_service(stream, service))
            self.tasks.add(task)
            task.add_done_callback(self.tasks.discard)
        elif command == A_OKAY:
            stream = self.streams.get(arg1)
            if stream:
                stream.acked.set()
        elif command == A_WRTE:
            stream = self.streams.get(arg1)
            if stream:
                self.send(packet(A_OKAY, arg1, arg0))
                stream.incoming.put_nowait(data)
        elif command == A_CLSE:
            stream = self.streams.pop(arg1, None)
            if stream:
                stream.incoming.put_nowait(None)
                stream.close()

    async def run_service(self, stream, service):
        try:
            if service.startswith("shell"):
                head, _, command = service.partition(":")
                await run_shell(self.tv, stream, command, "v2" in head.split(","))
            elif service.startswith("exec:"):
                await run_exec(self.tv, stream, service[len("exec:"):])
            elif service.startswith("sync:"):
                await run_sync(self.tv, stream)
        except EOFError:
            pass
        finally:
            stream.close()


class ShellOut:
    """Output of one shell command, framed by the shell protocol v2 or raw."""

    def __init__(self, stream, v2):
        self.stream = stream
        self.v2 = v2

    async def packet(self, kind, data):
        if self.v2:
            await self.stream.write(struct.pack("<BI", kind, len(data)) + data)
        elif kind in (1, 2):
            await self.stream.write(data)

    async def out(self, text):
        if text:
            await self.packet(1, text.encode() if isinstance(text, str) else text)

    async def err(self, text):
        if text:
            await self.packet(2, text.encode() if isinstance(text, str) else text)

    async def exit(self, code):
        await self.packet(3, bytes([code & 0xFF]))


async def run_shell(tv, stream, command, v2):
    sh = ShellOut(stream, v2)
    answer = tv.fixture(command)
    if answer is not None:
        if answer.get("silent"):
            await asyncio.Event().wait()
        await sh.out(answer.get("stdout", ""))
        await sh.err(answer.get("stderr", ""))
        await sh.exit(answer.get("exit", 0))
        return
    words = shlex.split(command)
    code = 0
    if not words:
        code = 0
    elif words[0] == "echo":
        await sh.out(" ".join(words[1:]) + "\n")
    elif words[0] == "ps":
        await sh.out(PS_LINES)
    elif words[:3] == ["pm", "list", "packages"]:
        packages = ["com.example.player"] if "-3" in words else [
            "com.android.tv.settings", "com.example.player", "android"]
        await sh.out("".join("package:" + p + "\n" for p in packages))
    elif words[0] == "monkey":
        await sh.out("  bash arg: -p\n  bash arg: " + " ".join(words[1:]) + "\n"
                     "Events injected: 1\n")
    elif words[:2] == ["am", "force-stop"]:
        pass
    elif words[:3] == ["cmd", "package", "uninstall"] or words[:2] == ["pm", "uninstall"]:
        await sh.out("Success\n")
    elif command in STOCK_ANSWERS:
        await sh.out(STOCK_ANSWERS[command])
    elif words[0] == "getprop":
        await sh.out(PROPERTIES.get(words[1], "") + "\n" if len(words) > 1 else "")
    elif words[0] == "rm":
        for path in [w for w in words[1:] if not w.startswith("-")]:
            try:
                os.remove(tv.local(path))
            except OSError:
                await sh.err("rm: " + path + ": No such file or directory\n")
                code = 1
    elif words[:2] == ["screencap", "-p"] and len(words) == 3:
        target = tv.local(words[2])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(tv.screen)
    elif words[0] == "screenrecord":
        code = await screenrecord(tv, sh, words[1:])
    elif words[:2] == ["pkill", "-2"] and len(words) == 3 and words[2] == "screenrecord":
        if not tv.recordings:
            code = 1
        # A real recorder closes its file within moments of the interrupt; this one's maker
        # may still be encoding on a busy machine, so pkill returns once the file is in place.
        finished = []
        for stop, done in list(tv.recordings):
            stop.set()
            finished.append(done.wait())
        await asyncio.gather(*finished)
    else:
        await sh.err("/system/bin/sh: " + words[0] + ": inaccessible or not found\n")
        code = 127
    await sh.exit(code)


async def screenrecord(tv, sh, args):
    limit = 180
    if "--time-limit" in args:
        limit = int(args[args.index("--time-limit") + 1]) or 180
    target = tv.local(args[-1])
    os.makedirs(os.path.dirname(target), exist_ok=True)
    # Made while "recording", so that the file is there as soon as an interrupt comes.
    made = target + ".part"
    maker = await asyncio.create_subprocess_exec(
        "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc=size=320x240:rate=10", "-t", "1", "-c:v", "mpeg4", "-f", "mp4", made,
        stdin=asyncio.subprocess.DEVNULL)
    stop = asyncio.Event()
    done = asyncio.Event()
    tv.recordings.append((stop, done))
    await sh.out("Main display is 1920x1080 @60.00fps (orientation=ROTATION_0)\n"
                 "Configuring recorder for 1920x1080 video/avc at 6.00Mbps\n")
    try:
        await asyncio.wait_for(stop.wait(), timeout=limit)
    except asyncio.TimeoutError:
        pass
    finally:
        tv.recordings.remove((stop, done))
    try:
        await maker.wait()
        os.replace(made, target)
    finally:
        done.set()
    await sh.out("Encoder stopping; recorded 10 frames in 1 seconds\n")
    return 0


async def run_exec(tv, stream, command):
    words = shlex.split(command)
    answer = tv.fixture(command)
    if words[:3] == ["cmd", "package", "install"] and "-S" in words:
        size = int(words[words.index("-S") + 1])
        data = await stream.read_exactly(size)
        os.makedirs(tv.local("installed"), exist_ok=True)
        tv.installs += 1
        with open(os.path.join(tv.local("installed"), str(tv.installs) + ".apk"), "wb") as f:
            f.write(data)
        await stream.write((answer or {}).get("stdout", "Success\n").encode())
    elif answer is not None:
        await stream.write((answer.get("stdout", "") + answer.get("stderr", "")).encode())
    elif words[:3] == ["cmd", "package", "uninstall"]:
        await stream.write(b"Success\n")


async def run_sync(tv, stream):
    while True:
        head = await stream.read_exactly(8)
        request, length = head[:4], struct.unpack("<I", head[4:])[0]
        if request == b"QUIT":
            return
        body = await stream.read_exactly(length)
        if request == b"STAT":
            try:
                st = os.stat(tv.local(body.decode("utf-8", "replace")))
                reply = struct.pack("<III", st.st_mode, st.st_size, int(st.st_mtime))
            except OSError:
                reply = struct.pack("<III", 0, 0, 0)
            await stream.write(b"STAT" + reply)
        elif request == b"RECV":
            try:
                with open(tv.local(body.decode("utf-8", "replace")), "rb") as f:
                    content = f.read()
            except OSError as error:
                message = error.strerror.encode()
                await stream.write(b"FAIL" + struct.pack("<I", len(message)) + message)
                continue
            out = b""
            for at in range(0, len(content), 64 * 1024):
                chunk = content[at:at + 64 * 1024]
                out += b"DATA" + struct.pack("<I", len(chunk)) + chunk
            await stream.write(out + b"DONE" + struct.pack("<I", 0))
        elif request == b"SEND":
            path = body.decode("utf-8", "replace").rpartition(",")[0]
            content = b""
            while True:
                part = await stream.read_exactly(8)
                kind, size = part[:4], struct.unpack("<I", part[4:])[0]
                if kind == b"DONE":
                    break
                content += await stream.read_exactly(size)
            target = tv.local(path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(content)
            await stream.write(b"OKAY" + struct.pack("<I", 0))
        else:
            message = b"unknown sync request"
            await stream.write(b"FAIL" + struct.pack("<I", len(message)) + message)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", default="127.0.0.1:0")
    parser.add_argument("--root")
    parser.add_argument("--record")
    parser.add_argument("--fixtures")
    parser.add_argument("--screen")
    parser.add_argument("--mode", choices=["normal", "silent", "unauthorized"], default="normal")
    args = parser.parse_args()
    if not args.root:
        args.root = tempfile.mkdtemp(prefix="fake-android-tv-")
    tv = Television(args)
    host, _, port = args.listen.rpartition(":")
    server = await asyncio.start_server(
        lambda r, w: Connection(tv, r, w).serve(), host, int(port))
    bound = server.sockets[0].getsockname()
    print("ready %s:%d" % (bound[0], bound[1]), flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
