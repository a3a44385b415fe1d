"""A StatusNotifier host that shows one item's icon exactly as the item's icon folder holds it
(no recolouring, as some hosts do), docked in the XEmbed tray of the display. It follows the
item's NewIcon and NewIconThemePath signals. Needs python3-gi with GTK 3.

Usage: python3 sni_panel_host.py <item bus name> <item object path>
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

ITEM = "org.kde.StatusNotifierItem"
SIZE = 22


class PanelHost:
    def __init__(self, owner, path):
        self.owner, self.path = owner, path
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.icon = Gtk.StatusIcon()
        for signal in ("NewIcon", "NewIconThemePath"):
            self.bus.signal_subscribe(owner, ITEM, signal, path, None, Gio.DBusSignalFlags.NONE,
                                      lambda *args: self.show(), None)
        self.show()

    def prop(self, name):
        answer = self.bus.call_sync(self.owner, self.path, "org.freedesktop.DBus.Properties",
                                    "Get", GLib.Variant("(ss)", (ITEM, name)),
                                    GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 10000, None)
        return answer.unpack()[0]

    def show(self):
        name, folder = self.prop("IconName"), self.prop("IconThemePath")
        theme = Gtk.IconTheme.new()
        theme.set_search_path([folder])
        pixbuf = theme.load_icon(name, SIZE, Gtk.IconLookupFlags.FORCE_SIZE)
        self.icon.set_from_pixbuf(pixbuf)
        print("showing %s from %s" % (name, folder), flush=True)


def main(owner, path):
    PanelHost(owner, path)
    Gtk.main()


if __name__ == "__main__":
    main(*sys.argv[1:])
