/*
 * Subclasses AppIndicator to learn when it switches to a GtkStatusIcon and back, and to choose
 * that icon's file at the moment of the switch. Both overrides go through one step that records
 * the current icon and then calls the listeners. The icon, the listeners and the file chooser are
 * kept as data on the indicator itself, and the last two are freed with it.
 */
#include "platform/gtk/tray_backend/tray_indicator.h"

#include "platform/gtk/tray_backend/tray_status_icon.h"

namespace quellora::gtk {
namespace {

constexpr const char* kFallbackIconKey = "quellora-fallback-icon";
constexpr const char* kFallbackListenersKey = "quellora-fallback-listeners";
constexpr const char* kFallbackFileKey = "quellora-fallback-file";

using Listeners = std::vector<FallbackChanged>;
using FileChooser = std::function<std::string()>;

struct QuelloraIndicator {
  AppIndicator parent;
};
struct QuelloraIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(QuelloraIndicator, quellora_indicator, APP_INDICATOR_TYPE)

void tell(AppIndicator* self, GtkStatusIcon* icon) {
  // Recorded first, so a listener that asks tray_fallback_icon gets the icon it was just handed.
  // No reference is taken.
  g_object_set_data(G_OBJECT(self), kFallbackIconKey, icon);
  auto* listeners =
      static_cast<Listeners*>(g_object_get_data(G_OBJECT(self), kFallbackListenersKey));
  if (listeners == nullptr) return;
  for (const FallbackChanged& listener : *listeners) listener(icon);
}

GtkStatusIcon* fallback(AppIndicator* self) {
  // AppIndicator makes the status icon from an icon name that names an existing file by
  // loading that file.
  if (auto* file = static_cast<FileChooser*>(g_object_get_data(G_OBJECT(self), kFallbackFileKey))) {
    const std::string path = (*file)();
    const gchar* description = app_indicator_get_icon_desc(self);
    // Copied because the indicator owns the description and the call below may replace it.
    const std::string kept = description != nullptr ? description : "";
    app_indicator_set_icon_full(self, path.c_str(), kept.c_str());
  }
  // Comes after the file name is set, since the icon is made from it, and before the listeners,
  // who need the finished icon.
  GtkStatusIcon* icon = make_tray_status_icon(self);
  tell(self, icon);
  return icon;
}

void unfallback(AppIndicator* self, GtkStatusIcon* icon) {
  // Listeners hear null before the icon is dropped, so they can let go of it first.
  tell(self, nullptr);
  drop_tray_status_icon(self, icon);
}

void quellora_indicator_class_init(QuelloraIndicatorClass* klass) {
  klass->parent_class.fallback = fallback;
  klass->parent_class.unfallback = unfallback;
}

void quellora_indicator_init(QuelloraIndicator*) {}

}  // namespace

AppIndicator* make_tray_indicator(const char* id, const char* icon_name, const char* theme_path) {
  // Built by type because app_indicator_new would make a plain AppIndicator without the overrides.
  return APP_INDICATOR(g_object_new(quellora_indicator_get_type(), "id", id, "category",
                                    "ApplicationStatus", "icon-name", icon_name, "icon-theme-path",
                                    theme_path, nullptr));
}

GtkStatusIcon* tray_fallback_icon(AppIndicator* indicator) {
  return static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator), kFallbackIconKey));
}

// An icon already showing is not reported to a new listener; follow_tray_icon_shade asks for it
// separately.
void add_tray_fallback_listener(AppIndicator* indicator, FallbackChanged callback) {
  auto* listeners =
      static_cast<Listeners*>(g_object_get_data(G_OBJECT(indicator), kFallbackListenersKey));
  if (listeners == nullptr) {
    listeners = new Listeners();
    g_object_set_data_full(
        G_OBJECT(indicator), kFallbackListenersKey, listeners,
        +[](gpointer data) { delete static_cast<Listeners*>(data); });
  }
  listeners->push_back(std::move(callback));
}

void set_tray_fallback_icon_file(AppIndicator* indicator, std::function<std::string()> file) {
  g_object_set_data_full(
      G_OBJECT(indicator), kFallbackFileKey, new FileChooser(std::move(file)),
      +[](gpointer data) { delete static_cast<FileChooser*>(data); });
}

}  // namespace quellora::gtk
