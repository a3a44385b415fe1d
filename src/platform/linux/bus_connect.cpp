#include "platform/linux/bus_connect.h"

namespace quellora {
namespace {

struct Outcome {
  GDBusConnection* connection = nullptr;
  bool done = false;
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<Outcome*>(data);
  outcome->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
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
  // The answer comes to a context of this call's own, so waiting for it runs nothing else of
  // the caller's thread (the main loop's sources included).
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  Outcome outcome;
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, on_connected, &outcome);
  g_free(address);
  // A cancelled connect ends promptly, so the answer always comes.
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, cancel, cancellable, nullptr);
  g_source_attach(timer, context);
  while (!outcome.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (outcome.connection != nullptr) g_dbus_connection_set_exit_on_close(outcome.connection, FALSE);
  return outcome.connection;
}

}  // namespace quellora
