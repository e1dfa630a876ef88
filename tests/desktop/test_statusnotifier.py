#!/usr/bin/env python3
"""The tray under a StatusNotifier host, as KDE, Xfce and GNOME's AppIndicator
extension run one: a watcher on a private session bus of the test's own, the
client on a private X display. The client must register a StatusNotifierItem
whose tooltip and menu are its own.

Run by ctest with the build directory in LANTU_BUILD_DIR; exits 77 (skipped)
without Xvfb, dbus-daemon or python3-dbus.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
except ImportError as err:  # pragma: no cover
    print(f"skipped: {err}")
    sys.exit(77)

WATCHER = "org.kde.StatusNotifierWatcher"


INTROSPECTION = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
</node>"""


class Watcher(dbus.service.Object):
    """The smallest StatusNotifier watcher with a host registered."""

    def __init__(self, bus):
        self.items = []
        self.name = dbus.service.BusName(WATCHER, bus)
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # a bus name, or an object path on the caller's connection
        self.items.append(sender + service if service.startswith("/") else service)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    # Qt reads the property through an introspected interface, so it must be declared.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return {"IsStatusNotifierHostRegistered": dbus.Boolean(True), "ProtocolVersion": dbus.Int32(0),
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s")}[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {p: self.Get(interface, p) for p in
                ("IsStatusNotifierHostRegistered", "ProtocolVersion", "RegisteredStatusNotifierItems")}


def labels(layout):
    _id, props, children = layout
    out = [str(props["label"])] if "label" in props else []
    for child in children:
        out += labels(child)
    return out


def main():
    build = os.environ.get("LANTU_BUILD_DIR", "build")
    for tool in ("Xvfb", "dbus-daemon"):
        if not shutil.which(tool):
            print(f"skipped: {tool} missing")
            return 77
    work = tempfile.mkdtemp(prefix="lantu-sni-")
    procs = []
    try:
        app = os.path.join(work, "app")
        os.makedirs(os.path.join(work, "tmp"))
        os.makedirs(app)
        shutil.copy(os.path.join(build, "bin", "lantu"), app)

        bus_proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        procs.append(bus_proc)
        address = bus_proc.stdout.readline().strip()
        x_proc = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(x_proc)
        display = ":" + x_proc.stdout.readline().strip()

        DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        watcher = Watcher(bus)

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "TMPDIR": os.path.join(work, "tmp"),
               "DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "DBUS_SESSION_BUS_ADDRESS": address,
               "GSETTINGS_BACKEND": "memory", "XDG_CURRENT_DESKTOP": "none"}
        if os.environ.get("LANTU_SNI_DEBUG"):
            env["QT_LOGGING_RULES"] = "qt.qpa.tray*=true;qt.qpa.theme*=true"
        client = subprocess.Popen([os.path.join(app, "lantu")], env=env, stdout=subprocess.DEVNULL,
                                  stderr=None if os.environ.get("LANTU_SNI_DEBUG") else subprocess.DEVNULL)
        procs.append(client)

        loop = GLib.MainLoop()
        deadline = time.time() + 30

        def check():
            if watcher.items or time.time() > deadline or client.poll() is not None:
                loop.quit()
                return False
            return True

        GLib.timeout_add(50, check)
        loop.run()
        if not watcher.items:
            log = os.path.join(work, "tmp", "tarn_diag.log")
            if os.path.exists(log):
                sys.stderr.write(open(log, encoding="utf-8", errors="replace").read()[-3000:])
            print("FAIL: the client registered no StatusNotifierItem", file=sys.stderr)
            return 1
        item = watcher.items[0]
        service, _, path = item.partition("/")
        path = "/" + path if path else "/StatusNotifierItem"
        props = dbus.Interface(bus.get_object(service, path), dbus.PROPERTIES_IFACE)
        tooltip = props.Get("org.kde.StatusNotifierItem", "ToolTip")
        menu_path = props.Get("org.kde.StatusNotifierItem", "Menu")
        pixmaps = props.Get("org.kde.StatusNotifierItem", "IconPixmap")
        menu = dbus.Interface(bus.get_object(service, menu_path), "com.canonical.dbusmenu")
        _revision, layout = menu.GetLayout(0, -1, ["label"])
        found = labels(layout)
        print(f"item {item}: tooltip {tooltip[2]!r}, {len(pixmaps)} icon sizes, menu {found}")
        failures = []
        if str(tooltip[2]) != "澜途 — 未连接":
            failures.append(f"tooltip {tooltip[2]!r}")
        if not pixmaps:
            failures.append("no icon")
        for want in ("连接", "断开", "显示主界面", "退出"):
            if not any(want in str(label) for label in found):
                failures.append(f"menu lacks {want}")
        if failures:
            print("FAIL: " + "; ".join(failures), file=sys.stderr)
            return 1
        print("1 passed, 0 failed")
        return 0
    finally:
        for proc in reversed(procs):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
