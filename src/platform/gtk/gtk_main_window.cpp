#include "platform/gtk/gtk_main_window.h"

#include <cstdio>

#include "core/main_thread.h"
#include "platform/gtk/app_icon.h"
#include "platform/gtk/main_thread.h"

namespace quellora::gtk {
namespace {

Status window_step(const std::function<bool()>& step) {
  bool ok = false;
  if (!run_on_main([&] { ok = step(); })) return error_code("window_failed");
  return ok ? Status{} : Status(error_code("window_failed"));
}

}  // namespace

GtkMainWindow::GtkMainWindow(const WindowConfig& config, std::function<void()> on_close_request,
                             std::function<void()> on_quit_shortcut)
    : label_(config.label),
      min_width_(config.min_width),
      min_height_(config.min_height),
      on_close_request_(std::move(on_close_request)),
      on_quit_shortcut_(std::move(on_quit_shortcut)) {
  assert_main_thread();
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_role(window_, config.label.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  if (config.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  if (config.title_hidden) {
    // A header bar with an empty title keeps the window buttons but shows no title text; the
    // window's own title still names it for the desktop.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(""));
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":minimize,close");
    gtk_widget_show_all(bar);
    gtk_window_set_titlebar(window_, bar);
  }

  set_app_icon(window_);

  // The window's accelerators come before the page's own key handling, so Ctrl+Q works
  // wherever the focus is inside the window.
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_accel_group_connect(accels, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_quit_accel), this, nullptr));
  gtk_window_add_accel_group(window_, accels);
  g_object_unref(accels);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  if (!config.maximizable) g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
}

GtkMainWindow::~GtkMainWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

void GtkMainWindow::set_content(GtkWidget* child, GtkWidget* keyboard_target) {
  // The minimum holds for the page itself; the window adds its title bar and frame to it.
  gtk_widget_set_size_request(child, min_width_, min_height_);
  gtk_container_add(GTK_CONTAINER(window_), child);
  gtk_widget_show(child);
  keyboard_target_ = keyboard_target;
}

void GtkMainWindow::focus_content() {
  // GTK picks a focus widget by itself only when a window that has none is shown, and at the
  // first start the window is shown while the page still loads, when the view cannot take the
  // focus yet: the page's own focus would then sit on a control that no key reaches.
  if (keyboard_target_ != nullptr && gtk_window_get_focus(window_) != keyboard_target_)
    gtk_widget_grab_focus(keyboard_target_);
}

void GtkMainWindow::set_skip_taskbar(bool skip) {
  assert_main_thread();
  gtk_window_set_skip_taskbar_hint(window_, skip ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(window_, skip ? TRUE : FALSE);
}

void GtkMainWindow::set_background_colour(unsigned rgb) {
  assert_main_thread();
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; background-image: none; }",
                rgb & 0xffffff);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  // On the window's own style only: its title bar and dialogs keep the theme's look.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (w->on_close_request_) w->on_close_request_();
  return TRUE;  // the window is never destroyed by closing it
}

gboolean GtkMainWindow::on_quit_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                      gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (w->on_quit_shortcut_) w->on_quit_shortcut_();
  return TRUE;
}

gboolean GtkMainWindow::on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  // A window manager that ignores the missing maximize function still must not keep it.
  if ((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0 && w->window_ != nullptr)
    gtk_window_unmaximize(GTK_WINDOW(widget));
  return FALSE;
}

void GtkMainWindow::on_realize(GtkWidget* widget, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr) return;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE |
                                                           GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

Status GtkMainWindow::unminimize() {
  return window_step([this] {
    gtk_window_deiconify(window_);
    return true;
  });
}

Status GtkMainWindow::minimize() {
  return window_step([this] {
    gtk_window_iconify(window_);
    return true;
  });
}

Status GtkMainWindow::show() {
  return window_step([this] {
    gtk_widget_show(GTK_WIDGET(window_));
    focus_content();
    return gtk_widget_get_visible(GTK_WIDGET(window_)) == TRUE;
  });
}

Status GtkMainWindow::set_focus() {
  return window_step([this] {
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
    focus_content();
    gtk_window_present(window_);
    return true;
  });
}

Status GtkMainWindow::hide() {
  return window_step([this] {
    gtk_widget_hide(GTK_WIDGET(window_));
    return gtk_widget_get_visible(GTK_WIDGET(window_)) == FALSE;
  });
}

bool GtkMainWindow::is_visible() {
  bool visible = false;
  run_on_main([&] { visible = gtk_widget_get_visible(GTK_WIDGET(window_)) == TRUE; });
  return visible;
}

}  // namespace quellora::gtk
