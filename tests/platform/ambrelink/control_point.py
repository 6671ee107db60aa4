#!/usr/bin/python3
# A real UPnP control point (GUPnP) against the receiver library's renderer: it announces the
# renderer's description on the namespace's loopback so the control point finds it the way it
# finds any renderer, then drives it and prints one JSON summary line.
# Arguments: description URL, UDN, media URL.
import json
import sys

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GSSDP, GUPnP  # noqa: E402

RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1"
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
RCS = "urn:schemas-upnp-org:service:RenderingControl:1"

location, udn, media = sys.argv[1], sys.argv[2], sys.argv[3]
summary = {"actions": {}, "last_changes": [], "faults": {}}
loop = GLib.MainLoop()
kept = []  # proxies live as long as the run, or their subscription ends with them

context = GUPnP.Context.new("lo", 0)
group = GSSDP.ResourceGroup.new(context)
group.add_resource_simple(RENDERER, udn + "::" + RENDERER, location)
group.set_available(True)
control_point = GUPnP.ControlPoint.new(context, RENDERER)


def call(proxy, name, names, values, out_names=(), out_types=()):
    action = GUPnP.ServiceProxyAction.new_from_list(name, list(names), list(values))
    try:
        proxy.call_action(action, None)
        ok, out = action.get_result_list(list(out_names), list(out_types))
        summary["actions"][name] = out if out_names else ok
    except GLib.Error as error:
        summary["faults"][name] = error.code


def on_last_change(proxy, variable, value, *user):
    summary["last_changes"].append(value)
    if "PLAYING" in value and "done" in summary:
        loop.quit()


def drive(device):
    summary["friendly_name"] = device.get_friendly_name()
    summary["udn"] = device.get_udn()
    avt = device.get_service(AVT)
    rcs = device.get_service(RCS)
    kept.extend([device, avt, rcs])
    avt.add_notify("LastChange", GObject.TYPE_STRING, on_last_change, None)
    avt.set_subscribed(True)
    call(avt, "SetAVTransportURI", ["InstanceID", "CurrentURI", "CurrentURIMetaData"],
         ["0", media, ""])
    call(avt, "Pause", ["InstanceID"], ["0"])
    call(avt, "Play", ["InstanceID", "Speed"], ["0", "1"])
    call(avt, "Seek", ["InstanceID", "Unit", "Target"], ["0", "REL_TIME", "0:00:02"])
    call(avt, "Seek", ["InstanceID", "Unit", "Target"], ["0", "TRACK_NR", "1"])
    call(rcs, "SetVolume", ["InstanceID", "Channel", "DesiredVolume"], ["0", "Master", "30"])
    call(rcs, "SetMute", ["InstanceID", "Channel", "DesiredMute"], ["0", "Master", "1"])
    call(rcs, "GetVolume", ["InstanceID", "Channel"], ["0", "Master"], ["CurrentVolume"],
         [GObject.TYPE_UINT])
    call(avt, "GetTransportInfo", ["InstanceID"], ["0"], ["CurrentTransportState"],
         [GObject.TYPE_STRING])
    summary["done"] = True
    if any("PLAYING" in change for change in summary["last_changes"]):
        loop.quit()
    return False


def on_device(control_point, device):
    GLib.idle_add(drive, device)


control_point.connect("device-proxy-available", on_device)
control_point.set_active(True)
GLib.timeout_add_seconds(20, loop.quit)
loop.run()
summary.pop("done", None)
print(json.dumps(summary), flush=True)
