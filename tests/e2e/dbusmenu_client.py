#!/usr/bin/python3
"""Reads and clicks the host's tray menu as the desktop's tray does: through the menu that
the tray icon exports on the session bus (com.canonical.dbusmenu).

Run by the system's Python (it needs GObject introspection):
  dbusmenu_client.py layout <host pid>           prints the menu tree as JSON
  dbusmenu_client.py click <host pid> <label>    clicks the item with that label
"""

import json
import sys
import xml.etree.ElementTree as ET

from gi.repository import Gio, GLib

MENU_INTERFACE = "com.canonical.dbusmenu"


def call(bus, dest, path, interface, method, args=None, reply=None):
    return bus.call_sync(dest, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def host_name(bus, pid):
    (names,) = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "ListNames", None, "(as)")
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            (owner_pid,) = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                GLib.Variant("(s)", (name,)), "(u)")
        except GLib.Error:
            continue
        if owner_pid == pid:
            yield name


def find_menu(bus, name, path="/"):
    try:
        (xml,) = call(bus, name, path, "org.freedesktop.DBus.Introspectable", "Introspect",
                      None, "(s)")
    except GLib.Error:
        return None
    node = ET.fromstring(xml)
    if any(i.get("name") == MENU_INTERFACE for i in node.findall("interface")):
        return path
    for child in node.findall("node"):
        found = find_menu(bus, name, path.rstrip("/") + "/" + child.get("name"))
        if found:
            return found
    return None


def tree(item):
    number, props, children = item
    out = {"number": number}
    out.update({k: v for k, v in props.items() if isinstance(v, (str, int, bool))})
    out["children"] = [tree(c) for c in children]
    return out


def menu(bus, pid):
    for name in host_name(bus, pid):
        path = find_menu(bus, name)
        if path:
            return name, path
    raise SystemExit("no exported menu of pid %d" % pid)


def main():
    action, pid = sys.argv[1], int(sys.argv[2])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    name, path = menu(bus, pid)
    _, layout = call(bus, name, path, MENU_INTERFACE, "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    root = tree(layout)
    if action == "layout":
        print(json.dumps(root))
        return
    wanted = sys.argv[3]

    def walk(node):
        if node.get("label") == wanted:
            return node["number"]
        for c in node["children"]:
            found = walk(c)
            if found is not None:
                return found
        return None

    number = walk(root)
    if number is None:
        raise SystemExit("no item labelled %r" % wanted)
    call(bus, name, path, MENU_INTERFACE, "Event",
         GLib.Variant("(isvu)", (number, "clicked", GLib.Variant("i", 0), 0)))


if __name__ == "__main__":
    main()
