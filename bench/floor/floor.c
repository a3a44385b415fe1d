/* The floor for the host's benchmarks: the least a WebKitGTK 4.1 window does to show a page
 * that talks to its program. One window, one web view, a one-line page served from a custom
 * URI scheme, and one script message handler that answers each message. The page posts one
 * message on load (its "first command"); the time that message arrives is written to the file
 * named by the first argument as CLOCK_MONOTONIC nanoseconds, as the host does in test mode.
 *
 *     floor FIRST_MESSAGE_FILE [--hidden]
 *
 * The page is painted on the CPU, as the host's is. --hidden realises the window without
 * showing it. Closing the window hides it; SIGTERM ends
 * the program. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><script>"
    "window.webkit.messageHandlers.floor.postMessage('{\"cmd\":\"first\"}')</script>";

static const char* first_message_file;
static gboolean first_seen;

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  if (!first_seen) {
    first_seen = TRUE;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE* f = fopen(first_message_file, "w");
    if (f != NULL) {
      fprintf(f, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
      fclose(f);
    }
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static gboolean on_terminate(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: floor FIRST_MESSAGE_FILE [--hidden]\n");
    return 2;
  }
  first_message_file = argv[1];
  gboolean hidden = argc > 2 && strcmp(argv[2], "--hidden") == 0;
  /* Painted on the CPU, as the host has its web view painted. */
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", on_scheme_request, NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                   NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_default_size(GTK_WINDOW(window), 440, 620);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
  g_unix_signal_add(SIGTERM, on_terminate, NULL);
  g_unix_signal_add(SIGINT, on_terminate, NULL);

  gtk_widget_realize(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/");
  if (hidden)
    gtk_widget_show(view);
  else
    gtk_widget_show_all(window);
  gtk_main();
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
