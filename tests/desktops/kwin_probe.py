#!/usr/bin/env python3
"""What xdotool, xwininfo and import do on X11, for Plasma on Wayland, where no client may look at
another's windows: KWin runs a script of ours that reports back over the session bus, and its
ScreenShot2 interface (KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 in KWin's environment) hands over
the screen.

  kwin_probe.py windows        one "title|width|height|x|y" line per window of the app (frame)
  kwin_probe.py close TITLE    asks the app's windows with that title to close
  kwin_probe.py screenshot OUT the whole screen as a PNG file
"""
import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

APP = "ink.tavelune.app"
NAME = "ink.tavelune.KWinProbe"
XML = """<node><interface name='ink.tavelune.KWinProbe'>
<method name='Report'><arg type='s' direction='in'/></method></interface></node>"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def kwin(path, iface, method, args, reply):
    return bus.call_sync("org.kde.KWin", path, iface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def run_script(body):
    """Runs body in KWin with report(text) bound; returns what it reported, or None."""
    got = []
    loop = GLib.MainLoop()

    def on_call(_conn, _sender, _path, _iface, _method, params, invocation):
        got.append(params.unpack()[0])
        invocation.return_value(None)
        loop.quit()

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    reg = bus.register_object("/", node.interfaces[0], on_call, None, None)
    owner = Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None, None)
    plugin = "tavelune-probe-%d" % os.getpid()
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
        f.write("function report(text) { callDBus(%r, '/', %r, 'Report', text); }\n%s\n"
                % (NAME, NAME, body))
        script = f.name
    try:
        (number,) = kwin("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                         GLib.Variant("(ss)", (script, plugin)), "(i)")
        # KWin 5.27 puts a loaded script at /<number>; later versions under /Scripting.
        for path in ("/%d" % number, "/Scripting/Script%d" % number):
            try:
                kwin(path, "org.kde.kwin.Script", "run", None, "()")
                break
            except GLib.Error:
                continue
        GLib.timeout_add(5000, loop.quit)
        loop.run()
    finally:
        try:
            kwin("/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                 GLib.Variant("(s)", (plugin,)), "(b)")
        except GLib.Error:
            pass
        os.unlink(script)
        Gio.bus_unown_name(owner)
        bus.unregister_object(reg)
    return got[0] if got else None


OURS = ("workspace.clientList().filter(function (c) { return c.resourceClass == %r; })" % APP)


def windows():
    text = run_script("report(%s.map(function (c) { var g = c.frameGeometry; return "
                      "[c.caption, g.width, g.height, g.x, g.y].join('|'); }).join('\\n'));"
                      % OURS)
    if text:
        print(text)


def close(title):
    run_script("%s.forEach(function (c) { if (c.caption == %r) c.closeWindow(); }); report('');"
               % (OURS, title))


def screenshot(out):
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(write_end)
    os.close(write_end)
    reply, _ = bus.call_with_unix_fd_list_sync(
        "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureActiveScreen", GLib.Variant("(a{sv}h)", ({}, 0)), GLib.VariantType("(a{sv})"),
        Gio.DBusCallFlags.NONE, 10000, fds, None)
    del fds  # our copy of the write end: KWin's is the last, so the read ends
    meta = reply.unpack()[0]
    data = b""
    with os.fdopen(read_end, "rb") as pipe:
        data = pipe.read()
    width, height, stride = meta["width"], meta["height"], meta["stride"]
    # QImage's 32-bit formats in memory: B, G, R, A on this byte order.
    subprocess.run(["convert", "-size", "%dx%d" % (stride // 4, height), "-depth", "8",
                    "bgra:-", "-crop", "%dx%d+0+0" % (width, height), "+repage", "-alpha", "off",
                    out], input=data, check=True)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "windows":
        windows()
    elif len(sys.argv) >= 3 and sys.argv[1] == "close":
        close(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "screenshot":
        screenshot(sys.argv[2])
    else:
        sys.exit(__doc__)
