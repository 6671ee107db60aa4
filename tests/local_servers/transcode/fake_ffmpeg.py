#!/usr/bin/python3
"""ffmpeg's stand-in: appends its arguments as one JSON line to $FAKE_FFMPEG_LOG and answers as
ffmpeg would: a probe prints a duration, an encoder check fails for the encoders named in
$FAKE_FFMPEG_BROKEN (comma-separated), a transcode prints progress pieces and writes the
output file
(and, for an input path holding "hold", then waits to be killed). The probe of an input path
holding "slowprobe" answers once the test has written to the named pipe $FAKE_FFMPEG_LOG.go."""
import json
import os
import sys
import time

args = sys.argv[1:]
with open(os.environ["FAKE_FFMPEG_LOG"], "a") as log:
    log.write(json.dumps(args) + "\n")

if args[:1] == ["-i"] and len(args) == 2:
    if "slowprobe" in args[1]:
        # A named pipe the test made: opening it waits for the test's writer, reading for its close.
        with open(os.environ["FAKE_FFMPEG_LOG"] + ".go") as go:
            go.read()
    sys.stderr.write("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'x':\n"
                     "  Duration: 00:00:10.00, start: 0.000000, bitrate: 1 kb/s\n"
                     "At least one output file must be specified\n")
    sys.exit(1)

if "lavfi" in args:
    encoder = args[args.index("-c:v") + 1]
    broken = os.environ.get("FAKE_FFMPEG_BROKEN", "").split(",")
    sys.exit(1 if encoder in broken else 0)

sys.stderr.write("Stream mapping:\n"
                 "frame=   10 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A speed=N/A\r"
                 "frame=   20 fps=0.0 q=0.0 size=       0kB time=00:00:02.50 bitrate=N/A\r"
                 "frame=   30 fps=0.0 q=0.0 size=       0kB time=00:00:12.00 bitrate=N/A\r"
                 "[libx264 @ 0x1] final ratefactor: 23.0\n")
with open(args[-1], "w") as out:
    out.write("fake")
if "hold" in args[args.index("-i") + 1]:
    sys.stderr.flush()
    while True:  # until killed
        time.sleep(1)
sys.exit(0)
