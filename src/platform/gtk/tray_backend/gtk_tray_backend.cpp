#include "platform/gtk/tray_backend/gtk_tray_backend.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/server.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app_folders.h"
#include "core/main_thread.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/tray_backend/tray_icon_shade.h"
#include "platform/gtk/tray_backend/tray_images.h"
#include "platform/gtk/tray_backend/tray_indicator.h"
#include "platform/gtk/tray_backend/tray_visibility.h"

namespace quellora::gtk {
namespace {

// The tray's changes made together reach the main thread in one job: a change is queued, and
// the first one after a flush posts the flush. Nobody waits for it; the main thread applies a
// change at once (after what is queued, so the order holds).
class MainBatch {
 public:
  bool queue(std::function<void()> change) {
    if (on_main_thread()) {
      flush();
      change();
      return true;
    }
    std::lock_guard<std::mutex> g(mutex_);
    pending_.push_back(std::move(change));
    if (scheduled_) return true;
    if (!post_to_main([this] { flush(); })) {
      pending_.clear();
      return false;
    }
    scheduled_ = true;
    return true;
  }

 private:
  void flush() {
    std::vector<std::function<void()>> changes;
    {
      std::lock_guard<std::mutex> g(mutex_);
      changes.swap(pending_);
      scheduled_ = false;
    }
    for (auto& change : changes) change();
  }

  std::mutex mutex_;
  std::vector<std::function<void()>> pending_;
  bool scheduled_ = false;
};

MainBatch& main_batch() {
  static MainBatch* batch = new MainBatch();  // flushes may still be queued at exit
  return *batch;
}

Status queue_change(std::function<void()> change) {
  if (!main_batch().queue(std::move(change))) return Error{"the main loop has ended"};
  return {};
}

// A change of `widget` queued for the main thread; the widget is kept until it has run.
Status queue_widget_change(GtkWidget* widget, std::function<void(GtkWidget*)> change) {
  g_object_ref(widget);
  auto job = [widget, change = std::move(change)] {
    change(widget);
    g_object_unref(widget);
  };
  return queue_change(std::move(job));
}

// The state dots, drawn once per colour on the main thread and kept.
GdkPixbuf* status_dot(StatusImageKind kind) {
  static GdkPixbuf* dots[3] = {nullptr, nullptr, nullptr};
  GdkPixbuf*& dot = dots[static_cast<int>(kind)];
  if (dot == nullptr) dot = status_dot_pixbuf(kind, 14);
  return dot;
}

// A closed menu keeps the window of its last opening, laid out at that opening's size, and the
// XEmbed tray's placement (gtk_menu_popup with gtk_status_icon_position_menu) reads that size
// before the menu is laid out anew: a menu whose contents changed would open placed for its
// old width. Without its window, the next opening makes one, laid out for what the menu holds.
void remeasure_menu(GtkWidget* menu) {
  if (!GTK_IS_MENU(menu)) return;
  GtkWidget* window = gtk_widget_get_toplevel(menu);
  if (!GTK_IS_WINDOW(window) || !gtk_widget_get_realized(window) || gtk_widget_get_visible(window))
    return;
  gtk_widget_unrealize(window);
}

// After a change of an item that may change its width: the menu holding it.
void remeasure_menu_of(GtkWidget* item) {
  remeasure_menu(gtk_widget_get_parent(item));
}

void show_state_image(GtkWidget* widget, StatusImageKind kind) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!GTK_IS_IMAGE_MENU_ITEM(widget)) return;
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(widget),
                                gtk_image_new_from_pixbuf(status_dot(kind)));
  gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  remeasure_menu_of(widget);
}

constexpr const char* kQuietKey = "quellora-quiet";

bool toggles(TrayItemKind kind) {
  return kind == TrayItemKind::check || kind == TrayItemKind::radio;
}

// The indicators made so far, for the menus' direction; main thread only, kept for the process.
std::vector<AppIndicator*>& indicators() {
  static auto* list = new std::vector<AppIndicator*>();
  return *list;
}

// The exported menu carries the direction for the StatusNotifier host to lay it out by.
void export_direction(AppIndicator* indicator) {
  DbusmenuServer* server = nullptr;
  g_object_get(indicator, "dbus-menu-server", &server, nullptr);
  if (server == nullptr) return;
  dbusmenu_server_set_text_direction(server, gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL
                                                 ? DBUSMENU_TEXT_DIRECTION_RTL
                                                 : DBUSMENU_TEXT_DIRECTION_LTR);
  g_object_unref(server);
}

// The status icon's tooltip in an XEmbed tray: the indicator's title, which a StatusNotifier
// host shows as the tooltip.
void show_fallback_tooltip(AppIndicator* indicator) {
  GtkStatusIcon* icon = tray_fallback_icon(indicator);
  if (icon == nullptr) return;
  const gchar* title = app_indicator_get_title(indicator);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_tooltip_text(icon, title != nullptr ? title : "");
  G_GNUC_END_IGNORE_DEPRECATIONS
}

class GtkTrayItem : public TrayMenuItem {
 public:
  GtkTrayItem(const TrayItemDesc& desc, GtkWidget* widget)
      : id_(desc.id),
        kind_(desc.kind),
        text_(desc.text),
        enabled_(desc.enabled),
        checked_(std::make_shared<std::atomic<bool>>(desc.checked)),
        widget_(widget) {
    g_object_ref_sink(widget_);
    if (!toggles(kind_)) return;
    // Made on the main thread. A click changes the mark natively: the remembered mark follows
    // it, so set_checked knows what the menu really shows.
    g_signal_connect_data(
        widget_, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* item, gpointer data) {
          static_cast<std::shared_ptr<std::atomic<bool>>*>(data)->get()->store(
              gtk_check_menu_item_get_active(item));
        }),
        new std::shared_ptr<std::atomic<bool>>(checked_),
        +[](gpointer data, GClosure*) {
          delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data);
        },
        GConnectFlags(0));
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
  // The setters change the native item only when the value differs from what it shows.
  Status set_text(const std::string& text) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (text_ == text) return {};
      text_ = text;
    }
    if (kind_ == TrayItemKind::separator) return {};
    return queue_widget_change(widget_, [text](GtkWidget* w) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(w), text.c_str());
      remeasure_menu_of(w);
    });
  }
  Status set_enabled(bool enabled) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (enabled_ == enabled) return {};
      enabled_ = enabled;
    }
    return queue_widget_change(widget_,
                               [enabled](GtkWidget* w) { gtk_widget_set_sensitive(w, enabled); });
  }
  Status set_checked(bool checked) override {
    if (!toggles(kind_)) return {};
    if (checked_->exchange(checked) == checked) return {};
    return queue_widget_change(widget_, [checked](GtkWidget* w) {
      // A mark set by the program is not a click; the mark rides on the widget, which the
      // change keeps alive.
      g_object_set_data(G_OBJECT(w), kQuietKey, GINT_TO_POINTER(1));
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
      g_object_set_data(G_OBJECT(w), kQuietKey, nullptr);
    });
  }
  Status set_state_image(StatusImageKind kind) override {
    if (kind_ != TrayItemKind::normal && kind_ != TrayItemKind::submenu) return {};
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (image_ == kind) return {};
      image_ = kind;
    }
    return queue_widget_change(widget_, [kind](GtkWidget* w) { show_state_image(w, kind); });
  }

  GtkWidget* widget() const { return widget_; }
  bool quiet() const { return g_object_get_data(G_OBJECT(widget_), kQuietKey) != nullptr; }
  // A radio item that a click in its group turned off: not a click on this item.
  bool turned_off_radio() const {
    return kind_ == TrayItemKind::radio &&
           !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_));
  }
  bool checked() const { return checked_->load(); }
  // Remembers what the widget shows after GTK changed it without a toggle.
  void sync_checked() {
    checked_->store(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_)));
  }

 private:
  std::string id_;
  TrayItemKind kind_;
  mutable std::mutex mutex_;
  std::string text_;
  bool enabled_;
  std::shared_ptr<std::atomic<bool>> checked_;  // what the menu shows, or is about to
  std::optional<StatusImageKind> image_;
  GtkWidget* widget_;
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
      if (tooltip_ == text) return {};
      tooltip_ = text;
    }
    return queue_change([indicator = indicator_, text] {
      app_indicator_set_title(indicator, text.c_str());
      show_fallback_tooltip(indicator);
    });
  }
  std::string tooltip() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return tooltip_;
  }
  bool query_visible() override {
    bool visible = false;
    if (!run_on_main([&] {
          const bool sni = status_notifier_host_present();
          const bool xembed = xembed_tray_manager_present();
          note_tray_hosts(sni, xembed);
          visible = sni || xembed;
        }))
      return false;
    return visible;
  }
  bool run_on_main_thread(const std::function<bool(TrayIcon&)>& job) override {
    bool answer = false;
    if (!run_on_main([&] { answer = job(*this); })) return false;
    return answer;
  }
  bool post_to_main_thread(std::function<void(TrayIcon&)> job) override {
    return main_batch().queue([this, job = std::move(job)] { job(*this); });
  }
  std::optional<bool> followed_visibility() const override { return followed_tray_host_present(); }

  bool on_main_thread() const override { return gtk::on_main_thread(); }
  bool has_status_item() const override {
    assert_main_thread();
    return indicator_ != nullptr && app_indicator_get_menu(indicator_) != nullptr &&
           !desc_.menu.empty();
  }
  // As followed from the tray hosts' announcements, so the decoration asks nobody (the
  // indicator is made active when built and never made passive).
  bool status_item_visible() const override {
    assert_main_thread();
    return followed_tray_host_present();
  }
  std::vector<TrayItemPtr> top_level_items() const override { return desc_.menu; }
  MenuHeaderView* header_view() override { return header_ ? &*header_ : nullptr; }
  void install_header_view(MenuHeaderView view) override {
    assert_main_thread();
    header_ = std::move(view);
  }
  void header_view_changed() override {
    assert_main_thread();
    // An exported menu carries no custom view: the first item shows the status text (its own
    // title) and the dot's colour as its picture.
    if (!header_ || desc_.menu.empty()) return;
    StatusImageKind kind = StatusImageKind::gray;
    for (const HeaderSubview& v : header_->subviews) {
      if (v.tag != 1002) continue;
      if (v.colour == "systemGreenColor") kind = StatusImageKind::green;
      if (v.colour == "systemOrangeColor") kind = StatusImageKind::orange;
    }
    if (header_dot_ == kind) return;
    header_dot_ = kind;
    show_state_image(gtk_item(desc_.menu.front()).widget(), kind);
  }
  double measure_text(const std::string& text, double font_size) const override {
    assert_main_thread();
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
    assert_main_thread();
    minimum_width_ = width;
    GtkMenu* menu = app_indicator_get_menu(indicator_);
    if (menu == nullptr) return;
    int old_width = -1;
    gtk_widget_get_size_request(GTK_WIDGET(menu), &old_width, nullptr);
    if (old_width == static_cast<int>(width)) return;
    gtk_widget_set_size_request(GTK_WIDGET(menu), static_cast<int>(width), -1);
    remeasure_menu(GTK_WIDGET(menu));
  }
  double menu_minimum_width() const override { return minimum_width_; }
  void set_button_accessibility(const ButtonAccessibility& values) override {
    assert_main_thread();
    button_ = values;
    // The icon's accessible description is what a screen reader says for it ("Quellora,
    // Connected"); the tray host reads it with the icon.
    const gchar* name = app_indicator_get_icon(indicator_);
    if (name == nullptr) return;
    const gchar* description = app_indicator_get_icon_desc(indicator_);
    if (description != nullptr && values.label == description) return;
    const std::string icon_name(name);
    app_indicator_set_icon_full(indicator_, icon_name.c_str(), values.label.c_str());
  }
  ButtonAccessibility button_accessibility() const override {
    assert_main_thread();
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
  std::optional<StatusImageKind> header_dot_;  // main thread only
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
    case TrayItemKind::radio:
      // A group of its own until its submenu joins it with its neighbours.
      widget = gtk_radio_menu_item_new_with_label(nullptr, desc.text.c_str());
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
          join_radio_groups(children);
          gtk_widget_show(menu);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(gtk_item(*made).widget()), menu);
        }))
      return Error{"the main loop has ended"};
    std::lock_guard<std::mutex> g(mutex_);
    children_[desc.id] = std::move(children);
    return made;
  }

  Result<std::shared_ptr<TrayIcon>> build_tray(TrayIconDesc desc) override {
    auto start = prepare_tray_icon_folders(icon_dir_);
    if (!start.ok()) return start.error();
    std::shared_ptr<GtkTrayIcon> icon;
    const std::string id = desc.id;
    // Never hold the mutex while waiting for the main thread: find_tray runs there.
    std::vector<TrayItemPtr> all = desc.menu;
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (const auto& [sub, kids] : children_) all.insert(all.end(), kids.begin(), kids.end());
    }
    if (!run_on_main([&] {
          AppIndicator* indicator = make_tray_indicator(desc.id.c_str(), start->icon_name.c_str(),
                                                        start->theme_path.c_str());
          add_tray_fallback_listener(
              indicator, [indicator](GtkStatusIcon*) { show_fallback_tooltip(indicator); });
          follow_tray_icon_shade(indicator, icon_dir_);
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
          show_fallback_tooltip(indicator);
          indicators().push_back(indicator);
          export_direction(indicator);
          follow_tray_hosts();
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

  Status set_right_to_left(bool right_to_left) override {
    if (right_to_left_.exchange(right_to_left ? 1 : 0) == (right_to_left ? 1 : 0)) return {};
    return queue_change([right_to_left] {
      // Every widget that has no direction of its own follows the default, the open ones too.
      gtk_widget_set_default_direction(right_to_left ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
      for (AppIndicator* indicator : indicators()) export_direction(indicator);
    });
  }

 private:
  // Radio items next to each other in one menu form one group, which shows the checked one.
  static void join_radio_groups(const std::vector<TrayItemPtr>& children) {
    std::vector<GtkTrayItem*> group;
    auto finish = [&group] {
      if (group.empty()) return;
      GtkTrayItem* checked = nullptr;
      for (GtkTrayItem* item : group) {
        if (item->checked() && checked == nullptr) checked = item;
        g_object_set_data(G_OBJECT(item->widget()), kQuietKey, GINT_TO_POINTER(1));
      }
      for (std::size_t i = 1; i < group.size(); ++i)
        gtk_radio_menu_item_join_group(GTK_RADIO_MENU_ITEM(group[i]->widget()),
                                       GTK_RADIO_MENU_ITEM(group[i - 1]->widget()));
      if (checked != nullptr)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(checked->widget()), TRUE);
      for (GtkTrayItem* item : group) {
        g_object_set_data(G_OBJECT(item->widget()), kQuietKey, nullptr);
        item->sync_checked();
      }
      group.clear();
    };
    for (const TrayItemPtr& child : children) {
      if (child->kind() == TrayItemKind::radio)
        group.push_back(&gtk_item(child));
      else
        finish();
    }
    finish();
  }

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
          if (!live || gtk_item(live).quiet() || gtk_item(live).turned_off_radio() || !*l->callback)
            return;
          (*l->callback)(live->id());
        }),
        link, +[](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));
  }

  std::filesystem::path icon_dir_;
  std::atomic<int> right_to_left_{-1};  // -1 until first set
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
