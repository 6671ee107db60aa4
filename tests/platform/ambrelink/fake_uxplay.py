#!/usr/bin/env python3
"""Stands in for uxplay under the AirPlay instance's tests: writes down the arguments it got and
whether the picture descriptor its video sink names is open, then follows a script of steps.

Usage: fake_uxplay.py SCRIPT.json UXPLAY-ARGUMENTS...
SCRIPT: {"record": path, "steps": [{"say": line} | {"err": line} | {"video": path}
                                    | {"audio": path} | {"gst": {"frames", "width", "height"}}
                                    | {"agst": {"buffers"}} | {"await": fifo} | {"exit": code}
                                    | {"hold": true}]}
"gst" plays a live test picture through the tail of the video pipeline uxplay builds from the
same arguments (its parser, then -vd, -vc and -vs), so the picture reaches the descriptor through
the very sink the instance asked for; "agst" plays a tone through the tail of its audio pipeline
(after its decoder: converter, resampler, volume, level, then -as).
"await" blocks until the test opens the named pipe for writing and closes it again.
"""
import json
import os
import re
import signal
import subprocess
import sys


def option(args, name, default):
    return args[args.index(name) + 1] if name in args else default


def sink_fd(sink):
    """The descriptor a sink description ending in fdsink writes to, and whether it is open."""
    match = re.search(r"(?:^|! )fdsink fd=(\d+)$", sink)
    fd = int(match.group(1)) if match else -1
    try:
        return fd, fd >= 0 and os.fstat(fd) is not None
    except OSError:
        return fd, False


def write_all(fd, path):
    with open(path, "rb") as f:
        view = memoryview(f.read())
    while view:
        view = view[os.write(fd, view):]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        script = json.load(f)
    args = sys.argv[2:]
    sink = option(args, "-vs", "")
    audio_sink = option(args, "-as", "")
    fd, fd_open = sink_fd(sink)
    audio_fd, audio_fd_open = sink_fd(audio_sink)
    record = script["record"]
    with open(record + ".part", "w", encoding="utf-8") as f:
        json.dump({"argv": args, "video_fd_open": fd_open, "audio_fd_open": audio_fd_open}, f)
    os.replace(record + ".part", record)
    for step in script["steps"]:
        if "say" in step:
            print(step["say"], flush=True)
        elif "err" in step:
            print(step["err"], file=sys.stderr, flush=True)
        elif "video" in step:
            write_all(fd, step["video"])
        elif "audio" in step:
            write_all(audio_fd, step["audio"])
        elif "gst" in step:
            g = step["gst"]
            tail = "h264parse ! %s ! %s ! %s name=video_sink sync=false" % (
                option(args, "-vd", "decodebin"), option(args, "-vc", "videoconvert"), sink)
            source = ("videotestsrc is-live=true num-buffers=%d ! "
                      "video/x-raw,width=%d,height=%d,framerate=30/1 ! "
                      "x264enc tune=zerolatency key-int-max=30 ! queue ! " %
                      (g["frames"], g["width"], g["height"]))
            subprocess.run(["gst-launch-1.0", "-q"] + (source + tail).split(" "),
                           pass_fds=(fd,), check=True)
        elif "agst" in step:
            tail = ("audioconvert ! audioresample ! volume name=volume ! level ! %s sync=false" %
                    audio_sink)
            source = ("audiotestsrc is-live=true wave=sine freq=440 num-buffers=%d ! "
                      "audio/x-raw,rate=44100,channels=2 ! " % step["agst"]["buffers"])
            subprocess.run(["gst-launch-1.0", "-q"] + (source + tail).split(" "),
                           pass_fds=(audio_fd,), check=True)
        elif "await" in step:
            with open(step["await"], "rb") as f:
                f.read()
        elif "exit" in step:
            sys.exit(step["exit"])
        elif "hold" in step:
            while True:
                signal.pause()


if __name__ == "__main__":
    main()
