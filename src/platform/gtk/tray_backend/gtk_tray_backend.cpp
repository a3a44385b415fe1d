#include "platform/gtk/tray_backend/gtk_tray_backend.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <mutex>
#include <optional>

#include "core/app_folders.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/tray_backend/tray_images.h"
#include "platform/gtk/tray_backend/tray_visibility.h"

namespace quellora::gtk {
namespace {

Status on_main(const std::function<void()>& task) {
  if (!run_on_main(task)) return Error{"the main loop has ended"};
  return {};
}

class GtkTrayItem : public TrayMenuItem {
 public:
  GtkTrayItem(const TrayItemDesc& desc, GtkWidget* widget)
      : id_(desc.id), kind_(desc.kind), text_(desc.text), widget_(widget) {
    g_object_ref_sink(widget_);
  }
  ~GtkTrayItem() override {
    GtkWidget* widget = widget_;
    // The last reference may go on any thread; GTK objects are released on the main thread.
    if (!on_main_thread()) {
      post_to_main([widget] { g_object_unref(widget); });
      return;
    }
    g_object_unref(widget);
  }

  const std::string& id() const override { return id_; }
  TrayItemKind kind() const override { return kind_; }
  std::string text() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return text_;
  }
  Status set_text(const std::string& text) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      text_ = text;
    }
    if (kind_ == TrayItemKind::separator) return {};
    return on_main([&] { gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str()); });
  }
  Status set_enabled(bool enabled) override {
    return on_main([&] { gtk_widget_set_sensitive(widget_, enabled); });
  }
  Status set_checked(bool checked) override {
    if (kind_ != TrayItemKind::check) return {};
    return on_main([&] {
      // A mark set by the program is not a click.
      quiet_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
      quiet_ = false;
    });
  }
  Status set_state_image(StatusImageKind kind) override {
    if (kind_ != TrayItemKind::normal && kind_ != TrayItemKind::submenu) return {};
    return on_main([&] {
      GdkPixbuf* dot = status_dot_pixbuf(kind, 14);
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(widget_), gtk_image_new_from_pixbuf(dot));
      gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget_), TRUE);
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_object_unref(dot);
    });
  }

  GtkWidget* widget() const { return widget_; }
  bool quiet() const { return quiet_; }

 private:
  std::string id_;
  TrayItemKind kind_;
  mutable std::mutex mutex_;
  std::string text_;
  GtkWidget* widget_;
  bool quiet_ = false;  // main thread only
};

GtkTrayItem& gtk_item(const TrayItemPtr& item) {
  return static_cast<GtkTrayItem&>(*item);
}

class GtkTrayIcon : public TrayIcon {
 public:
  GtkTrayIcon(TrayIconDesc desc, AppIndicator* indicator)
      : desc_(std::move(desc)), indicator_(indicator), tooltip_(desc_.tooltip) {}

  Status set_tooltip(const std::string& text) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      tooltip_ = text;
    }
    return on_main([&] { app_indicator_set_title(indicator_, text.c_str()); });
  }
  std::string tooltip() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return tooltip_;
  }
  bool query_visible() override {
    bool visible = false;
    if (!run_on_main([&] { visible = status_item_visible(); })) return false;
    return visible;
  }
  bool run_on_main_thread(const std::function<bool(TrayIcon&)>& job) override {
    bool answer = false;
    if (!run_on_main([&] { answer = job(*this); })) return false;
    return answer;
  }

  bool on_main_thread() const override { return gtk::on_main_thread(); }
  bool has_status_item() const override {
    return indicator_ != nullptr && app_indicator_get_menu(indicator_) != nullptr &&
           !desc_.menu.empty();
  }
  bool status_item_visible() const override {
    return app_indicator_get_status(indicator_) != APP_INDICATOR_STATUS_PASSIVE &&
           (status_notifier_host_present() || xembed_tray_manager_present());
  }
  std::vector<TrayItemPtr> top_level_items() const override { return desc_.menu; }
  MenuHeaderView* header_view() override { return header_ ? &*header_ : nullptr; }
  void install_header_view(MenuHeaderView view) override { header_ = std::move(view); }
  void header_view_changed() override {
    // An exported menu carries no custom view: the first item shows the status text (its own
    // title) and the dot's colour as its picture.
    if (!header_ || desc_.menu.empty()) return;
    StatusImageKind kind = StatusImageKind::gray;
    for (const HeaderSubview& v : header_->subviews) {
      if (v.tag != 1002) continue;
      if (v.colour == "systemGreenColor") kind = StatusImageKind::green;
      if (v.colour == "systemOrangeColor") kind = StatusImageKind::orange;
    }
    GdkPixbuf* dot = status_dot_pixbuf(kind, 14);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* first = gtk_item(desc_.menu.front()).widget();
    if (GTK_IS_IMAGE_MENU_ITEM(first)) {
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(first), gtk_image_new_from_pixbuf(dot));
      gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(first), TRUE);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(dot);
  }
  double measure_text(const std::string& text, double font_size) const override {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_size(font, static_cast<gint>(font_size * PANGO_SCALE));
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    pango_font_description_free(font);
    g_object_unref(layout);
    g_object_unref(context);
    return width;
  }
  void set_menu_minimum_width(double width) override {
    minimum_width_ = width;
    GtkMenu* menu = app_indicator_get_menu(indicator_);
    if (menu != nullptr) gtk_widget_set_size_request(GTK_WIDGET(menu), static_cast<int>(width), -1);
  }
  double menu_minimum_width() const override { return minimum_width_; }
  void set_button_accessibility(const ButtonAccessibility& values) override {
    button_ = values;
    // The icon's accessible description is what a screen reader says for it ("Quellora,
    // Connected"); the tray host reads it with the icon.
    const gchar* name = app_indicator_get_icon(indicator_);
    if (name == nullptr) return;
    const std::string icon_name(name);
    app_indicator_set_icon_full(indicator_, icon_name.c_str(), values.label.c_str());
  }
  ButtonAccessibility button_accessibility() const override {
    // The label as the indicator now carries it; the help and identifier have no place there.
    ButtonAccessibility read = button_;
    const gchar* description = app_indicator_get_icon_desc(indicator_);
    read.label = description != nullptr ? description : "";
    return read;
  }

 private:
  TrayIconDesc desc_;
  AppIndicator* indicator_;
  mutable std::mutex mutex_;
  std::string tooltip_;
  std::optional<MenuHeaderView> header_;
  ButtonAccessibility button_;
  double minimum_width_ = 0;
};

GtkWidget* make_widget(const TrayItemDesc& desc) {
  GtkWidget* widget = nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  switch (desc.kind) {
    case TrayItemKind::separator:
      return gtk_separator_menu_item_new();
    case TrayItemKind::check:
      widget = gtk_check_menu_item_new_with_label(desc.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), desc.checked);
      break;
    case TrayItemKind::normal:
    case TrayItemKind::submenu:
      // Image items, so that the status line and the keep-awake title can carry a dot.
      widget = gtk_image_menu_item_new_with_label(desc.text.c_str());
      break;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_set_sensitive(widget, desc.enabled);
  // "CmdOrCtrl+<key>": Control on Linux, shown beside the label.
  constexpr std::string_view kCmdOrCtrl = "CmdOrCtrl+";
  if (std::string_view(desc.accelerator).starts_with(kCmdOrCtrl) &&
      desc.accelerator.size() == kCmdOrCtrl.size() + 1) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
    const guint key =
        gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(desc.accelerator.back())));
    if (GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, GDK_CONTROL_MASK);
  }
  return widget;
}

class GtkTrayBackend : public TrayBackend {
 public:
  explicit GtkTrayBackend(std::filesystem::path icon_dir) : icon_dir_(std::move(icon_dir)) {}

  Result<TrayItemPtr> make_item(const TrayItemDesc& desc) override {
    std::shared_ptr<GtkTrayItem> item;
    if (!run_on_main([&] {
          GtkWidget* widget = make_widget(desc);
          gtk_widget_show(widget);
          item = std::make_shared<GtkTrayItem>(desc, widget);
        }))
      return Error{"the main loop has ended"};
    return TrayItemPtr(item);
  }

  Result<TrayItemPtr> make_submenu(const TrayItemDesc& desc,
                                   std::vector<TrayItemPtr> children) override {
    auto made = make_item(desc);
    if (!made.ok()) return made;
    if (!run_on_main([&] {
          GtkWidget* menu = gtk_menu_new();
          for (const TrayItemPtr& child : children)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_item(child).widget());
          gtk_widget_show(menu);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(gtk_item(*made).widget()), menu);
        }))
      return Error{"the main loop has ended"};
    std::lock_guard<std::mutex> g(mutex_);
    children_[desc.id] = std::move(children);
    return made;
  }

  Result<std::shared_ptr<TrayIcon>> build_tray(TrayIconDesc desc) override {
    auto icon_name = write_tray_icon(icon_dir_);
    if (!icon_name.ok()) return icon_name.error();
    std::shared_ptr<GtkTrayIcon> icon;
    const std::string id = desc.id;
    // Never hold the mutex while waiting for the main thread: find_tray runs there.
    std::vector<TrayItemPtr> all = desc.menu;
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (const auto& [sub, kids] : children_) all.insert(all.end(), kids.begin(), kids.end());
    }
    if (!run_on_main([&] {
          AppIndicator* indicator = app_indicator_new_with_path(
              desc.id.c_str(), icon_name->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
              icon_dir_.c_str());
          GtkWidget* menu = gtk_menu_new();
          auto callback =
              std::make_shared<std::function<void(const std::string&)>>(desc.on_menu_event);
          for (const TrayItemPtr& item : desc.menu)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_item(item).widget());
          for (const TrayItemPtr& item : all) connect_activate(item, callback);
          gtk_widget_show_all(menu);
          app_indicator_set_title(indicator, desc.tooltip.c_str());
          app_indicator_set_menu(indicator, GTK_MENU(menu));
          app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
          icon = std::make_shared<GtkTrayIcon>(std::move(desc), indicator);
        }))
      return Error{"the main loop has ended"};
    std::lock_guard<std::mutex> g(mutex_);
    icons_[id] = icon;
    return std::shared_ptr<TrayIcon>(icon);
  }

  std::shared_ptr<TrayIcon> find_tray(std::string_view id) override {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = icons_.find(std::string(id));
    return it == icons_.end() ? nullptr : it->second;
  }

 private:
  static void connect_activate(
      const TrayItemPtr& item,
      const std::shared_ptr<std::function<void(const std::string&)>>& callback) {
    if (item->kind() == TrayItemKind::separator || item->kind() == TrayItemKind::submenu) return;
    struct Link {
      std::weak_ptr<TrayMenuItem> item;
      std::shared_ptr<std::function<void(const std::string&)>> callback;
    };
    auto* link = new Link{item, callback};
    g_signal_connect_data(
        gtk_item(item).widget(), "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* l = static_cast<Link*>(data);
          auto live = l->item.lock();
          if (!live || gtk_item(live).quiet() || !*l->callback) return;
          (*l->callback)(live->id());
        }),
        link, +[](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));
  }

  std::filesystem::path icon_dir_;
  std::mutex mutex_;
  std::map<std::string, std::vector<TrayItemPtr>> children_;
  std::map<std::string, std::shared_ptr<TrayIcon>> icons_;
};

}  // namespace

std::unique_ptr<TrayBackend> make_gtk_tray_backend(std::filesystem::path icon_dir) {
  return std::make_unique<GtkTrayBackend>(std::move(icon_dir));
}

}  // namespace quellora::gtk

namespace quellora::gtk {

std::filesystem::path tray_icon_dir() {
  std::filesystem::path dir;
  if (auto runtime = user_runtime_dir())
    dir = *runtime / kAppIdentifier;
  else if (auto data = app_data_dir())
    dir = *data;
  return dir / "tray-icon";
}

std::unique_ptr<TrayBackend> make_gtk_tray_backend() {
  return make_gtk_tray_backend(tray_icon_dir());
}

}  // namespace quellora::gtk
