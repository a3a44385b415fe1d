"""Reads the tray's StatusNotifier item and its exported menu on a test session bus, for tests
that run under a Python without python3-gi. Prints the answer as JSON.

Usage: python3 dbus_query.py <bus address> item
       python3 dbus_query.py <bus address> property <name> <path> <interface> <property>
       python3 dbus_query.py <bus address> layout <name> <menu path>
       python3 dbus_query.py <bus address> click <name> <menu path> <item id>
"""

import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
MENU = "com.canonical.dbusmenu"


def call(bus, name, path, interface, method, args, reply=None):
    answer = bus.call_sync(name, path, interface, method, args,
                           GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                           10000, None)
    return answer.unpack() if answer is not None else None


def get_property(bus, name, path, interface, prop):
    return call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (interface, prop)), "(v)")[0]


def entry(node):
    ident, props, children = node
    return {"id": ident, "label": props.get("label", ""), "type": props.get("type", "standard"),
            "enabled": props.get("enabled", True), "toggle": props.get("toggle-type", ""),
            "state": props.get("toggle-state", -1),
            "shortcut": props.get("shortcut", []),
            "children": [entry(child) for child in children]}


def main(address, command, *args):
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    if command == "item":
        items = get_property(bus, WATCHER, "/StatusNotifierWatcher", WATCHER,
                             "RegisteredStatusNotifierItems")
        if not items:
            return None
        owner, _, path = items[0].partition("/")
        return [owner, "/" + path]
    if command == "property":
        return get_property(bus, *args)
    if command == "layout":
        name, path = args
        _revision, root = call(bus, name, path, MENU, "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return entry(root)["children"]
    if command == "click":
        name, path, ident = args
        call(bus, name, path, MENU, "Event",
             GLib.Variant("(isvu)", (int(ident), "clicked", GLib.Variant("s", ""), 0)))
        return True
    raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    print(json.dumps(main(*sys.argv[1:])))
