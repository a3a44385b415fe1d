"""A stand-in StatusNotifierWatcher for the test session bus: it keeps the list of registered
items, counts itself as the host that shows them, and writes "ready" to the descriptor given
as its argument once it owns its name. Needs python3-gi.

Usage: python3 sni_watcher.py <fd>
"""

import os
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


class Watcher:
    def __init__(self, ready_fd):
        self.ready_fd = ready_fd
        self.items = []  # "<bus name><object path>"
        self.watches = {}
        self.loop = GLib.MainLoop()

    def run(self):
        self.owner = Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                      self.on_bus, self.on_name, self.on_lost)
        self.loop.run()

    def on_bus(self, connection, _name):
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
        connection.register_object(PATH, info, self.on_call, self.on_get, None)

    def on_name(self, _connection, _name):
        os.write(self.ready_fd, b"ready\n")
        os.close(self.ready_fd)

    def on_lost(self, _connection, _name):
        self.loop.quit()

    def on_call(self, connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            # An item names either its object path on the caller's connection or a bus name.
            item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            if item not in self.items:
                self.items.append(item)
                owner = item.split("/", 1)[0]
                self.watches[item] = Gio.bus_watch_name_on_connection(
                    connection, owner, Gio.BusNameWatcherFlags.NONE, None,
                    lambda c, _n, item=item: self.forget(c, item))
                connection.emit_signal(None, PATH, WATCHER, "StatusNotifierItemRegistered",
                                       GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def forget(self, connection, item):
        if item in self.items:
            self.items.remove(item)
            Gio.bus_unwatch_name(self.watches.pop(item))
            connection.emit_signal(None, PATH, WATCHER, "StatusNotifierItemUnregistered",
                                   GLib.Variant("(s)", (item,)))

    def on_get(self, _connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


if __name__ == "__main__":
    Watcher(int(sys.argv[1])).run()
