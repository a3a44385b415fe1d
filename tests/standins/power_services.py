#!/usr/bin/python3
"""Stand-in logind and screen-saver services on private buses, for the keep-awake tests.

Starts two private message buses: one plays the system bus (the host finds it through
DBUS_SYSTEM_BUS_ADDRESS), the other the session bus. On them it serves
org.freedesktop.login1.Manager's Inhibit and ListInhibitors, and org.freedesktop.ScreenSaver's
Inhibit and UnInhibit. An inhibitor is held while the descriptor handed out for it is open,
as with logind: the service keeps the other end of a pipe and sees it hang up.

Prints one JSON line with the two bus addresses once the names are owned, then serves until
its standard input closes. The test asks the state through org.quellora.PowerStandin.State
(a JSON text) on the session bus; ForgetInhibitors drops every logind inhibitor, as if
logind had been restarted.

Options: --no-logind, --no-screensaver leave a service out; --silent-logind never answers
Inhibit (a stuck logind on a working bus); --system-socket PATH makes the system bus listen on
the Unix socket PATH.
"""

import json
import os
import select
import subprocess
import sys

from gi.repository import Gio, GLib

LOGIND_XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <method name="ListInhibitors">
      <arg type="a(ssssuu)" direction="out"/>
    </method>
  </interface>
</node>"""

SCREENSAVER_XML = """
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg type="u" direction="in"/>
    </method>
  </interface>
</node>"""

CONTROL_XML = """
<node>
  <interface name="org.quellora.PowerStandin">
    <method name="State"><arg type="s" direction="out"/></method>
    <method name="ForgetInhibitors"/>
  </interface>
</node>"""


def start_bus(socket_path=None):
    r, w = os.pipe()
    listen = ["--address=unix:path=" + socket_path] if socket_path else []
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--print-address=%d" % w, *listen], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    address = b""
    while not address.endswith(b"\n"):
        chunk = os.read(r, 256)
        if not chunk:
            raise RuntimeError("dbus-daemon gave no address")
        address += chunk
    os.close(r)
    return proc, address.decode().strip()


def hung_up(fd):
    readable, _, _ = select.select([fd], [], [], 0)
    if not readable:
        return False
    return os.read(fd, 1) == b""


class Services:
    def __init__(self, system, session, logind, screensaver):
        self.inhibitors = []  # dicts: what, who, why, mode, uid, pid, fd (our end)
        self.closed = []      # the "why" of inhibitors whose descriptor was closed
        self.cookies = {}     # cookie -> (application, reason)
        self.next_cookie = 1
        self.owned = 0
        self.wanted = 1 + int(logind) + int(screensaver)
        self.system = system
        self.session = session
        self.silent_logind = False
        self.unanswered = []  # calls kept open by a silent logind
        if logind:
            self.export(system, LOGIND_XML, "/org/freedesktop/login1", self.on_logind)
            self.own(system, "org.freedesktop.login1")
        if screensaver:
            self.export(session, SCREENSAVER_XML, "/org/freedesktop/ScreenSaver",
                        self.on_screensaver)
            self.own(session, "org.freedesktop.ScreenSaver")
        self.export(session, CONTROL_XML, "/org/quellora/PowerStandin", self.on_control)
        self.own(session, "org.quellora.PowerStandin")

    def export(self, bus, xml, path, handler):
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        bus.register_object(path, info, handler, None, None)

    def own(self, bus, name):
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE,
                                       self.on_owned, None)

    def on_owned(self, *_):
        self.owned += 1
        if self.owned == self.wanted:
            print(json.dumps({"system": self.system_address, "session": self.session_address}),
                  flush=True)

    def sweep(self):
        for entry in list(self.inhibitors):
            if hung_up(entry["fd"]):
                os.close(entry["fd"])
                self.inhibitors.remove(entry)
                self.closed.append(entry["why"])

    def caller_pid(self, connection, sender):
        reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                     GLib.Variant("(s)", (sender,)), None,
                                     Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    def on_logind(self, connection, sender, path, interface, method, params, invocation):
        self.sweep()
        if method == "Inhibit" and self.silent_logind:
            self.unanswered.append(invocation)
        elif method == "Inhibit":
            what, who, why, mode = params.unpack()
            r, w = os.pipe()
            self.inhibitors.append({"what": what, "who": who, "why": why, "mode": mode,
                                    "uid": os.getuid(), "pid": self.caller_pid(connection, sender),
                                    "fd": r})
            fds = Gio.UnixFDList.new_from_array([w])  # takes w over
            invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)
        elif method == "ListInhibitors":
            rows = [(e["what"], e["who"], e["why"], e["mode"], e["uid"], e["pid"])
                    for e in self.inhibitors]
            invocation.return_value(GLib.Variant("(a(ssssuu))", (rows,)))

    def on_screensaver(self, connection, sender, path, interface, method, params, invocation):
        if method == "Inhibit":
            cookie = self.next_cookie
            self.next_cookie += 1
            self.cookies[cookie] = params.unpack()
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        elif method == "UnInhibit":
            (cookie,) = params.unpack()
            if cookie not in self.cookies:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                             "no such cookie")
                return
            del self.cookies[cookie]
            invocation.return_value(None)

    def on_control(self, connection, sender, path, interface, method, params, invocation):
        self.sweep()
        if method == "ForgetInhibitors":
            for entry in self.inhibitors:
                os.close(entry["fd"])
            self.inhibitors = []
            invocation.return_value(None)
            return
        state = {"held": [e["why"] for e in self.inhibitors], "closed": self.closed,
                 "screensaver": [reason for (_, reason) in self.cookies.values()]}
        invocation.return_value(GLib.Variant("(s)", (json.dumps(state),)))


def main():
    logind = "--no-logind" not in sys.argv
    screensaver = "--no-screensaver" not in sys.argv
    system_socket = None
    if "--system-socket" in sys.argv:
        system_socket = sys.argv[sys.argv.index("--system-socket") + 1]
    buses = [start_bus(system_socket), start_bus()]
    try:
        connections = []
        for _, address in buses:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                     Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            connections.append(Gio.DBusConnection.new_for_address_sync(address, flags, None,
                                                                       None))
        loop = GLib.MainLoop()
        services = Services.__new__(Services)
        services.system_address = buses[0][1]
        services.session_address = buses[1][1]
        services.__init__(connections[0], connections[1], logind, screensaver)
        services.silent_logind = "--silent-logind" in sys.argv
        # Ends when the test closes our standard input.
        GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          lambda *a: (loop.quit(), False)[1]
                          if not os.read(sys.stdin.fileno(), 4096) else True)
        loop.run()
    finally:
        for proc, _ in buses:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
