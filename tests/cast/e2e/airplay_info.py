#!/usr/bin/env python3
"""Asks an AirPlay receiver for its /info as a sender does and prints what came back as one JSON
line: the status line, the content type and the members of the binary property list that name
the device. Usage: airplay_info.py HOST PORT"""
import json
import plistlib
import socket
import sys


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    with socket.create_connection((host, port), timeout=10) as s:
        s.sendall(b"GET /info RTSP/1.0\r\nCSeq: 1\r\nX-Apple-ProtocolVersion: 1\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        length = int(fields.get("content-length", "0"))
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
    out = {"status": lines[0], "content_type": fields.get("content-type", "")}
    if body.startswith(b"bplist00"):
        info = plistlib.loads(body, fmt=plistlib.FMT_BINARY)
        for key in ("name", "model", "features", "deviceID"):
            if key in info:
                out[key] = info[key]
    print(json.dumps(out, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
