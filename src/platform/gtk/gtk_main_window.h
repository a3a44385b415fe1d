// The window "main": created hidden at its configured size, centred, never smaller than its
// minimum, not maximizable, its title kept out of sight, with the application icon. Closing it
// only raises a close request; the handler decides whether it hides. Ctrl+Q, which the tray
// menu shows beside its quit item, raises a quit request while the window has the focus.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/app_context.h"
#include "platform/main_window.h"

namespace quellora::gtk {

class GtkMainWindow : public MainWindow {
 public:
  // Main thread. `on_close_request` and `on_quit_shortcut` run on the main thread, once for
  // each request.
  GtkMainWindow(const WindowConfig& config, std::function<void()> on_close_request,
                std::function<void()> on_quit_shortcut = {});
  ~GtkMainWindow() override;
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  // `keyboard_target`, inside `child`, takes the window's keyboard focus each time the window
  // is shown or brought forward.
  void set_content(GtkWidget* child, GtkWidget* keyboard_target);
  // Main thread: keeps the window out of the taskbar (accessory) or shows it there.
  void set_skip_taskbar(bool skip);
  // Main thread: what the window shows where its content does not paint, 0xRRGGBB, in place
  // of the theme's background.
  void set_background_colour(unsigned rgb);

  std::string label() const override { return label_; }
  Status unminimize() override;
  Status minimize() override;
  Status show() override;
  Status set_focus() override;
  Status hide() override;
  bool is_visible() override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_quit_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self);
  void focus_content();

  std::string label_;
  int min_width_ = 0;
  int min_height_ = 0;
  GtkWindow* window_ = nullptr;
  GtkWidget* keyboard_target_ = nullptr;
  std::function<void()> on_close_request_;
  std::function<void()> on_quit_shortcut_;
};

}  // namespace quellora::gtk
