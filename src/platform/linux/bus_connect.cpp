#include "platform/linux/bus_connect.h"

namespace quellora {
namespace {

struct Outcome {
  GDBusConnection* connection = nullptr;
  bool greeted = false;
  bool done = false;
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<Outcome*>(data);
  outcome->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  outcome->done = true;
}

void on_greeted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<Outcome*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  outcome->greeted = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  outcome->done = true;
}

gboolean cancel(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

}  // namespace

GDBusConnection* connect_to_bus(GBusType type, std::chrono::milliseconds limit) {
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  // The answers come to a context of this call's own, so waiting for them runs nothing else of
  // the caller's thread (the main loop's sources included).
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // One time-out for the whole connect: a cancelled step ends promptly, so an answer always
  // comes.
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, cancel, cancellable, nullptr);
  g_source_attach(timer, context);
  Outcome outcome;
  // Without the message-bus flag GIO leaves the greeting to us.
  g_dbus_connection_new_for_address(address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr,
                                    cancellable, on_connected, &outcome);
  g_free(address);
  while (!outcome.done) g_main_context_iteration(context, TRUE);
  if (outcome.connection != nullptr) {
    // A bus refuses every other message before this one.
    outcome.done = false;
    g_dbus_connection_call(outcome.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "Hello", nullptr, G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), cancellable,
                           on_greeted, &outcome);
    while (!outcome.done) g_main_context_iteration(context, TRUE);
    if (!outcome.greeted) {
      g_object_unref(outcome.connection);
      outcome.connection = nullptr;
    }
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (outcome.connection != nullptr) g_dbus_connection_set_exit_on_close(outcome.connection, FALSE);
  return outcome.connection;
}

}  // namespace quellora
