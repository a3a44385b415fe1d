/*
 * Keeps one flag for each kind of tray host, so that a reader on another thread needs neither the
 * bus nor the X server. follow_tray_hosts first asks both questions directly, then leaves the
 * flags to callbacks on the main loop. Bus events make the watcher's property be read again, and
 * an X event filter makes the selection's owner be looked up again. An event is thus mostly a
 * prompt for a fresh look, though the loss of the watcher's name clears its flag at once.
 */
#include "platform/gtk/tray_backend/tray_visibility.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/linux/bus_connect.h"

namespace quellora::gtk {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

std::atomic<bool> g_sni_host{false};
std::atomic<bool> g_xembed_manager{false};

// Main thread only.
bool g_following = false;
GDBusConnection* g_bus = nullptr;
GDBusConnection* g_question_bus = nullptr;
// The manager window last seen, or None; on_x_event compares destroyed windows with it.
Window g_tray_owner = None;
Atom g_tray_selection = None;
Atom g_manager = None;

// Consumes the reply. A failed call (null) and a value that is not a boolean both count as no
// host.
bool registered_from_reply(GVariant* reply) {
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                          g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// The result is a floating reference that the call takes over, so each call needs a new one.
GVariant* host_registered_question() {
  return g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered");
}

void ask_watcher_async() {
  if (g_bus == nullptr) return;
  // Without auto-start, the question cannot itself launch a watcher. An error or the 500 ms
  // time-out gives a null reply, which clears the flag.
  g_dbus_connection_call(
      g_bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      host_registered_question(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        g_sni_host = registered_from_reply(reply);
      },
      nullptr);
}

// The selection's owner, watched for its end; main thread.
void look_at_tray_manager(Display* x) {
  const Window owner = XGetSelectionOwner(x, g_tray_selection);
  g_xembed_manager = owner != None;
  // X reports a window's end only to clients that selected structure events on it, so each new
  // owner needs its own selection.
  if (owner != None && owner != g_tray_owner) XSelectInput(x, owner, StructureNotifyMask);
  g_tray_owner = owner;
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer display) {
  const XEvent* e = static_cast<const XEvent*>(native);
  // Managers of other selections send the same message type; the second data item names the
  // selection, so it must match ours.
  const bool manager_announced = e->type == ClientMessage && e->xclient.message_type == g_manager &&
                                 static_cast<Atom>(e->xclient.data.l[1]) == g_tray_selection;
  const bool manager_gone =
      e->type == DestroyNotify && g_tray_owner != None && e->xdestroywindow.window == g_tray_owner;
  if (manager_announced || manager_gone) look_at_tray_manager(static_cast<Display*>(display));
  return GDK_FILTER_CONTINUE;
}

// The connection the question on the main thread is asked on: a private one, whose connect
// keeps the question's limit (GIO's shared one may still be greeting a bus that never answers).
GDBusConnection* question_bus() {
  if (g_question_bus != nullptr && !g_dbus_connection_is_closed(g_question_bus))
    return g_question_bus;
  if (g_question_bus != nullptr) g_object_unref(g_question_bus);
  // A failed connect leaves null here, so the next question tries again. Connecting and asking
  // have 500 ms each, so a first question can wait about a second.
  g_question_bus = connect_to_bus(G_BUS_TYPE_SESSION, std::chrono::milliseconds(500));
  return g_question_bus;
}

void watch_status_notifier_watcher(GDBusConnection* bus) {
  g_bus = bus;
  // If the name already has an owner, the appeared callback still runs, which catches a change
  // made since the first blocking question.
  g_bus_watch_name_on_connection(
      g_bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer) { ask_watcher_async(); },
      +[](GDBusConnection*, const gchar*, gpointer) { g_sni_host = false; }, nullptr, nullptr);
  // Hosts registering or leaving: the watcher announces both.
  g_dbus_connection_signal_subscribe(
      g_bus, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
          GVariant*, gpointer) {
        // One host leaving does not mean that none is left, so the property is asked for again
        // instead of being inferred from the signal.
        if (std::string_view(signal).starts_with("StatusNotifierHost")) ask_watcher_async();
      },
      nullptr, nullptr);
}

// Following needs GIO's shared connection (it watches a name and a sender's signals); it is
// taken without waiting, so a bus that never answers holds nothing up.
void follow_status_notifier_watcher() {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        if (GDBusConnection* bus = g_bus_get_finish(result, nullptr))
          watch_status_notifier_watcher(bus);
      },
      nullptr);
}

void follow_xembed_manager() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  // Each screen has its own selection: screen 0 gives "_NET_SYSTEM_TRAY_S0".
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(x));
  g_tray_selection = XInternAtom(x, name.c_str(), False);
  g_manager = XInternAtom(x, "MANAGER", False);
  // A new tray manager announces itself to the root window's structure listeners.
  const Window root = XDefaultRootWindow(x);
  XWindowAttributes attributes{};
  // XSelectInput replaces this client's whole mask on the window, so the present mask is kept;
  // otherwise GDK would lose its root window events.
  if (XGetWindowAttributes(x, root, &attributes))
    XSelectInput(x, root, attributes.your_event_mask | StructureNotifyMask);
  // A null window filters events of all windows, needed because the tray manager's window belongs
  // to another client. Looking comes last, so a manager arriving meanwhile is still announced.
  gdk_window_add_filter(nullptr, on_x_event, x);
  look_at_tray_manager(x);
}

}  // namespace

bool status_notifier_host_present() {
  GDBusConnection* bus = question_bus();
  if (bus == nullptr) return false;
  // A short limit: the answer is asked for on the main thread.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties",
                                  "Get", host_registered_question(), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  return registered_from_reply(reply);
}

bool xembed_tray_manager_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(x));
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

void follow_tray_hosts() {
  if (g_following) return;
  g_following = true;
  g_sni_host = status_notifier_host_present();
  follow_status_notifier_watcher();
  follow_xembed_manager();
}

bool followed_tray_host_present() {
  return g_sni_host.load() || g_xembed_manager.load();
}

// Leaves the watches and g_tray_owner alone, so a later announcement can replace these values.
void note_tray_hosts(bool status_notifier_host, bool xembed_manager) {
  g_sni_host = status_notifier_host;
  g_xembed_manager = xembed_manager;
}

}  // namespace quellora::gtk
