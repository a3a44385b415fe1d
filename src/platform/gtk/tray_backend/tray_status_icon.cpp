#include "platform/gtk/tray_backend/tray_status_icon.h"

#include <string>

namespace quellora::gtk {
namespace {

// GtkStatusIcon is deprecated, but it is what AppIndicator docks into an XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// A status icon that starts hidden. GtkStatusIcon builds its tray window while it is constructed
// if it is visible then, and its name is the window's class, which only a window not yet built
// takes: GTK builds a named visible icon's window again.
struct QuelloraStatusIcon {
  GtkStatusIcon parent;
};
struct QuelloraStatusIconClass {
  GtkStatusIconClass parent_class;
};

G_DEFINE_TYPE(QuelloraStatusIcon, quellora_status_icon, GTK_TYPE_STATUS_ICON)

void quellora_status_icon_constructed(GObject* object) {
  gtk_status_icon_set_visible(GTK_STATUS_ICON(object), FALSE);
  G_OBJECT_CLASS(quellora_status_icon_parent_class)->constructed(object);
}

void quellora_status_icon_class_init(QuelloraStatusIconClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = quellora_status_icon_constructed;
}

void quellora_status_icon_init(QuelloraStatusIcon*) {}

// The indicator's icon folder is searched for themed icons, as it is for a StatusNotifier host.
void search_icon_folder(AppIndicator* indicator, GtkIconTheme* theme) {
  const gchar* folder = app_indicator_get_icon_theme_path(indicator);
  if (folder == nullptr) return;
  gchar** searched = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &searched, &count);
  bool known = false;
  for (gint i = 0; i < count && !known; ++i) known = g_strcmp0(searched[i], folder) == 0;
  g_strfreev(searched);
  if (!known) gtk_icon_theme_append_search_path(theme, folder);
}

// Shows the indicator's status: hidden while passive, else its icon, or its attention icon while
// it asks for attention. An icon name that names a file is that file; a themed icon is taken in
// its "-panel" variant where the theme has one.
void show_status(AppIndicator* indicator, GtkStatusIcon* icon) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  search_icon_folder(indicator, theme);
  const AppIndicatorStatus status = app_indicator_get_status(indicator);
  if (status == APP_INDICATOR_STATUS_PASSIVE) gtk_status_icon_set_visible(icon, FALSE);
  const gchar* name = status == APP_INDICATOR_STATUS_ATTENTION
                          ? app_indicator_get_attention_icon(indicator)
                          : app_indicator_get_icon(indicator);
  if (name != nullptr) {
    if (g_file_test(name, G_FILE_TEST_EXISTS)) {
      gtk_status_icon_set_from_file(icon, name);
    } else {
      const std::string panel =
          g_str_has_suffix(name, "-panel") ? std::string(name) : std::string(name) + "-panel";
      gtk_status_icon_set_from_icon_name(
          icon, gtk_icon_theme_has_icon(theme, panel.c_str()) ? panel.c_str() : name);
    }
  }
  if (status != APP_INDICATOR_STATUS_PASSIVE) gtk_status_icon_set_visible(icon, TRUE);
}

void on_new_status(AppIndicator* indicator, const gchar*, gpointer icon) {
  show_status(indicator, GTK_STATUS_ICON(icon));
}

void on_new_icon(AppIndicator* indicator, gpointer icon) {
  show_status(indicator, GTK_STATUS_ICON(icon));
}

// A click and the menu key both open the indicator's menu at the icon.
void open_menu(GtkStatusIcon* icon, AppIndicator* indicator) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (menu == nullptr) return;
  gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, 1,
                 gtk_get_current_event_time());
}

void on_activate(GtkStatusIcon* icon, gpointer indicator) {
  open_menu(icon, APP_INDICATOR(indicator));
}

void on_popup_menu(GtkStatusIcon* icon, guint, guint, gpointer indicator) {
  open_menu(icon, APP_INDICATOR(indicator));
}

gboolean on_scroll(GtkStatusIcon*, GdkEventScroll* event, gpointer indicator) {
  g_signal_emit_by_name(indicator, APP_INDICATOR_SIGNAL_SCROLL_EVENT, 1, event->direction);
  return TRUE;
}

// Whether `item` sits in `menu` or in one of its submenus.
bool in_menu(GtkWidget* item, GtkMenu* menu) {
  for (GtkWidget* child = item; child != nullptr;) {
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (parent != nullptr && parent == GTK_WIDGET(menu)) return true;
    child = GTK_IS_MENU(parent) ? gtk_menu_get_attach_widget(GTK_MENU(parent)) : parent;
  }
  return false;
}

// A middle click on the icon activates the indicator's secondary target, an item of its menu.
gboolean on_button_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
  auto* indicator = APP_INDICATOR(data);
  GtkWidget* target = app_indicator_get_secondary_activate_target(indicator);
  GdkRectangle area{};
  if (event->button != 2 || event->type != GDK_BUTTON_RELEASE || target == nullptr ||
      !gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr))
    return FALSE;
  const int x = static_cast<int>(event->x);
  const int y = static_cast<int>(event->y);
  if (x < 0 || x >= area.width || y < 0 || y >= area.height ||
      !in_menu(target, app_indicator_get_menu(indicator)) || !gtk_widget_get_visible(target) ||
      !gtk_widget_get_sensitive(target))
    return FALSE;
  gtk_widget_activate(target);
  return TRUE;
}

}  // namespace

GtkStatusIcon* make_tray_status_icon(AppIndicator* indicator) {
  auto* icon = GTK_STATUS_ICON(g_object_new(quellora_status_icon_get_type(), nullptr));
  gtk_status_icon_set_name(icon, app_indicator_get_id(indicator));
  if (const gchar* title = app_indicator_get_title(indicator); title != nullptr)
    gtk_status_icon_set_title(icon, title);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_new_status), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_new_icon), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON, G_CALLBACK(on_new_icon),
                   icon);
  g_signal_connect(icon, "activate", G_CALLBACK(on_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), indicator);
  g_signal_connect(icon, "scroll-event", G_CALLBACK(on_scroll), indicator);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button_release), indicator);
  // Shown only now, named: its tray window is built once.
  show_status(indicator, icon);
  return icon;
}

void drop_tray_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_func(indicator, reinterpret_cast<gpointer>(on_new_status), icon);
  g_signal_handlers_disconnect_by_func(indicator, reinterpret_cast<gpointer>(on_new_icon), icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace quellora::gtk
