#!/usr/bin/python3
# A phone's DLNA sender in its own network namespace: a GUPnP control point that finds the
# receiver by SSDP on one link, casts a clip twice and drives it, then prints one JSON summary.
# At each checkpoint it prints "at NAME" and goes on once the file NAME exists in the folder, so
# the test can see the receiver's side of each step before the next.
# Arguments: link name, media URL, checkpoint folder.
import json
import os
import re
import sys

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1"
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
RCS = "urn:schemas-upnp-org:service:RenderingControl:1"
DIDL = (
    '<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
    'xmlns:dc="http://purl.org/dc/elements/1.1/" '
    'xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
    '<item id="1" parentID="0" restricted="1"><dc:title>{}</dc:title>'
    "<upnp:class>object.item.videoItem</upnp:class></item></DIDL-Lite>"
)

link, media, gates = sys.argv[1], sys.argv[2], sys.argv[3]
summary = {"actions": {}, "faults": {}, "states": [], "timeouts": [], "positions": []}
loop = GLib.MainLoop()
kept = []  # proxies live as long as the run, or their subscription ends with them

context = GUPnP.Context.new(link, 0)
control_point = GUPnP.ControlPoint.new(context, RENDERER)


def call(proxy, name, names, values, out_names=(), out_types=(), label=None):
    label = label or name
    action = GUPnP.ServiceProxyAction.new_from_list(name, list(names), list(values))
    try:
        proxy.call_action(action, None)
        ok, out = action.get_result_list(list(out_names), list(out_types))
        summary["actions"][label] = out if out_names else ok
        return out
    except GLib.Error as error:
        summary["faults"][label] = error.code
        return None


def on_last_change(proxy, variable, value, *user):
    found = re.search(r'<TransportState val="([A-Z_]+)"', value)
    if found:
        summary["states"].append(found.group(1))


def rel_seconds(text):
    hours, minutes, seconds = (text or "0:0:0").split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def script(avt, rcs):
    """Yields (predicate, seconds): the pump resumes once it holds or the time is up."""
    instance = ["InstanceID"]
    uri_args = ["InstanceID", "CurrentURI", "CurrentURIMetaData"]
    play = (["InstanceID", "Speed"], ["0", "1"])

    def reach(state, since):
        # Only events after the calls count: an earlier PLAYING says nothing about this one.
        return (lambda: state in summary["states"][since:]), 20

    def checkpoint(name):
        print("at " + name, flush=True)
        return (lambda: os.path.exists(os.path.join(gates, name))), 30

    since = len(summary["states"])
    call(avt, "SetAVTransportURI", uri_args, ["0", media, DIDL.format("Clip One")], label="open1")
    call(avt, "Play", *play, label="play1")
    yield reach("PLAYING", since)
    yield checkpoint("playing")
    since = len(summary["states"])
    call(avt, "Pause", instance, ["0"])
    yield reach("PAUSED_PLAYBACK", since)
    yield checkpoint("paused")
    since = len(summary["states"])
    call(avt, "Play", *play, label="resume")
    yield reach("PLAYING", since)
    call(avt, "Seek", ["InstanceID", "Unit", "Target"], ["0", "REL_TIME", "0:00:10"])

    def after_seek():
        out = call(avt, "GetPositionInfo", instance, ["0"], ["RelTime"], [GObject.TYPE_STRING])
        summary["positions"].append(out[0] if out else None)
        return out is not None and rel_seconds(out[0]) >= 10

    yield after_seek, 10
    yield checkpoint("seeked")
    # An hour into a 30 s clip: the renderer refuses it (711) and the clip plays on.
    call(avt, "Seek", ["InstanceID", "Unit", "Target"], ["0", "REL_TIME", "1:00:00"],
         label="seek_past_end")

    def settled_after_seek_past_end():
        # The seek to 0:00:10 may still be prerolling (TRANSITIONING); any other state is the
        # one the refused seek left.
        out = call(avt, "GetTransportInfo", instance, ["0"], ["CurrentTransportState"],
                   [GObject.TYPE_STRING], label="after_seek_past_end")
        return out is not None and out[0] != "TRANSITIONING"

    yield settled_after_seek_past_end, 10
    call(rcs, "SetVolume", ["InstanceID", "Channel", "DesiredVolume"], ["0", "Master", "30"])
    call(rcs, "GetVolume", ["InstanceID", "Channel"], ["0", "Master"], ["CurrentVolume"],
         [GObject.TYPE_UINT])
    call(rcs, "SetMute", ["InstanceID", "Channel", "DesiredMute"], ["0", "Master", "1"])
    call(rcs, "GetMute", ["InstanceID", "Channel"], ["0", "Master"], ["CurrentMute"],
         [GObject.TYPE_BOOLEAN])
    yield checkpoint("muted")
    # A second cast of the same clip is a new session for the receiver.
    since = len(summary["states"])
    call(avt, "SetAVTransportURI", uri_args, ["0", media, DIDL.format("Clip Two")], label="open2")
    call(avt, "Play", *play, label="play2")
    yield reach("PLAYING", since)
    call(avt, "GetTransportInfo", instance, ["0"], ["CurrentTransportState"],
         [GObject.TYPE_STRING])


def pump(steps, waiting):
    predicate, deadline = waiting
    if predicate():
        return advance(steps)
    if GLib.get_monotonic_time() > deadline:
        summary["timeouts"].append(steps.gi_frame.f_lineno if steps.gi_frame else -1)
        return advance(steps)
    return True


def advance(steps):
    try:
        predicate, seconds = next(steps)
    except StopIteration:
        loop.quit()
        return False
    waiting = (predicate, GLib.get_monotonic_time() + int(seconds * 1e6))
    GLib.timeout_add(100, pump, steps, waiting)
    return False


def drive(device):
    if "location" in summary:
        return False
    summary["location"] = device.get_location()
    summary["friendly_name"] = device.get_friendly_name()
    avt = device.get_service(AVT)
    rcs = device.get_service(RCS)
    kept.extend([device, avt, rcs])
    avt.add_notify("LastChange", GObject.TYPE_STRING, on_last_change, None)
    avt.set_subscribed(True)
    advance(script(avt, rcs))
    return False


def on_device(control_point, device):
    GLib.idle_add(drive, device)


control_point.connect("device-proxy-available", on_device)
control_point.set_active(True)
GLib.timeout_add_seconds(90, loop.quit)
loop.run()
print(json.dumps(summary), flush=True)
