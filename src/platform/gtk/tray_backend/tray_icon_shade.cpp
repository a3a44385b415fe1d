#include "platform/gtk/tray_backend/tray_icon_shade.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/gtk/brand_mark/brand_mark.h"
#include "platform/gtk/brand_mark/tray_glyph.h"
#include "platform/gtk/tray_backend/tray_icon_files.h"
#include "platform/gtk/tray_backend/tray_indicator.h"

namespace quellora::gtk {
namespace {

constexpr const char* kShadeKey = "quellora-icon-shade";
constexpr const char* kHookedPlugKey = "quellora-shade-hooked";

// Whether the GTK theme in use is a dark one: the dark preference, a theme named dark, or
// GTK_THEME naming a dark theme or variant ("Adwaita:dark").
bool theme_is_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  if (settings != nullptr)
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
  std::string theme = name != nullptr ? name : "";
  g_free(name);
  if (const char* forced = g_getenv("GTK_THEME"); forced != nullptr && *forced != '\0')
    theme = forced;
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefer_dark || theme.find("dark") != std::string::npos;
}

GlyphShade theme_glyph() {
  return theme_is_dark() ? GlyphShade::light : GlyphShade::dark;
}

struct Shade {
  AppIndicator* indicator = nullptr;
  std::filesystem::path dir;
  std::optional<GlyphShade> sampled;  // from the XEmbed panel, while docked there
  bool sample_queued = false;
};

void apply(Shade& shade) {
  GtkStatusIcon* xembed = tray_fallback_icon(shade.indicator);
  std::string name;
  if (xembed != nullptr) {
    // The XEmbed tray is handed the bitmap file itself (see set_tray_fallback_icon_file).
    name = (shade.dir / tray_bitmap_file(shade.sampled.value_or(theme_glyph()))).string();
  } else {
    const std::string path = (shade.dir / tray_symbolic_folder(theme_glyph())).string();
    const gchar* current_path = app_indicator_get_icon_theme_path(shade.indicator);
    if (current_path == nullptr || path != current_path)
      app_indicator_set_icon_theme_path(shade.indicator, path.c_str());
    name = kTraySymbolicIcon;
  }
  const gchar* current_name = app_indicator_get_icon(shade.indicator);
  if (current_name == nullptr || name != current_name) {
    const gchar* description = app_indicator_get_icon_desc(shade.indicator);
    const std::string kept = description != nullptr ? description : "";
    app_indicator_set_icon_full(shade.indicator, name.c_str(), kept.c_str());
  }
}

// The panel's colour right behind the docked icon: its corners, which the glyph leaves clear.
std::optional<unsigned> panel_colour(GtkStatusIcon* icon) {
  GdkRectangle area{};
  // GtkStatusIcon is deprecated, but it is what AppIndicator docks into an XEmbed tray.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool placed = gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!placed || area.width < 4 || area.height < 4) return std::nullopt;
  GdkWindow* root = gdk_get_default_root_window();
  unsigned sum[3] = {0, 0, 0};
  const int corners[2][2] = {{area.x + 1, area.y + 1}, {area.x + 1, area.y + area.height - 2}};
  for (const auto& corner : corners) {
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(root, corner[0], corner[1], 1, 1);
    if (pixel == nullptr) return std::nullopt;
    const guchar* p = gdk_pixbuf_get_pixels(pixel);
    for (int c = 0; c < 3; ++c) sum[c] += p[c];
    g_object_unref(pixel);
  }
  return ((sum[0] / 2) << 16) | ((sum[1] / 2) << 8) | (sum[2] / 2);
}

void sample_soon(Shade* shade) {
  if (shade->sample_queued) return;
  shade->sample_queued = true;
  // The queued look holds the indicator, and with it the shade kept on it, until it has run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer indicator) -> gboolean {
        auto* s = static_cast<Shade*>(g_object_get_data(G_OBJECT(indicator), kShadeKey));
        if (s == nullptr) return G_SOURCE_REMOVE;
        s->sample_queued = false;
        GtkStatusIcon* icon = tray_fallback_icon(s->indicator);
        if (icon == nullptr) return G_SOURCE_REMOVE;
        if (auto colour = panel_colour(icon)) {
          s->sampled = glyph_shade_for_panel(*colour);
          apply(*s);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(shade->indicator), g_object_unref);
}

// The status icon's own window (GTK's tray icon, a plug in the tray): every time it is drawn the
// panel behind it is looked at again.
void hook_tray_plugs(Shade* shade) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    GObject* window = G_OBJECT(l->data);
    if (g_strcmp0(G_OBJECT_TYPE_NAME(window), "GtkTrayIcon") != 0 ||
        g_object_get_data(window, kHookedPlugKey) != nullptr)
      continue;
    g_object_set_data(window, kHookedPlugKey, GINT_TO_POINTER(1));
    g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                             sample_soon(static_cast<Shade*>(data));
                             return FALSE;
                           }),
                           shade);
  }
  g_list_free(toplevels);
}

void docked_in_xembed(Shade* shade, GtkStatusIcon* icon) {
  shade->sampled.reset();
  if (icon != nullptr) {
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) {
                       hook_tray_plugs(static_cast<Shade*>(d));
                       sample_soon(static_cast<Shade*>(d));
                     }),
                     shade);
    g_signal_connect(icon, "size-changed", G_CALLBACK(+[](GtkStatusIcon*, gint, gpointer d) {
                       sample_soon(static_cast<Shade*>(d));
                       return FALSE;
                     }),
                     shade);
    hook_tray_plugs(shade);
  }
  apply(*shade);
}

}  // namespace

Result<TrayIconStart> prepare_tray_icon_folders(const std::filesystem::path& dir) {
  for (const TrayIconFile& file : tray_icon_files())
    if (Status s = write_file(dir / file.path, file.bytes); !s.ok()) return s.error();
  // An earlier release kept an icon theme in the symbolic folders: GTK would search its size
  // folders, and find its older icon there first.
  for (GlyphShade glyph : {GlyphShade::light, GlyphShade::dark}) {
    std::error_code ec;
    std::filesystem::remove_all(dir / tray_symbolic_folder(glyph) / "hicolor", ec);
  }
  // The theme is read once the indicator is followed; until then the light panel's folder.
  return TrayIconStart{std::string(kTraySymbolicIcon),
                       (dir / tray_symbolic_folder(GlyphShade::dark)).string()};
}

void follow_tray_icon_shade(AppIndicator* indicator, const std::filesystem::path& dir) {
  auto* shade = new Shade{indicator, dir, std::nullopt, false};
  // The shade lives as long as the indicator (which the tray keeps for the process).
  g_object_set_data_full(
      G_OBJECT(indicator), kShadeKey, shade,
      +[](gpointer data) { delete static_cast<Shade*>(data); });
  set_tray_fallback_icon_file(
      indicator, [shade] { return (shade->dir / tray_bitmap_file(theme_glyph())).string(); });
  add_tray_fallback_listener(indicator,
                             [shade](GtkStatusIcon* icon) { docked_in_xembed(shade, icon); });
  if (GtkSettings* settings = gtk_settings_get_default()) {
    // Connected with the indicator as the object, so the handlers go with it.
    auto changed = +[](GObject*, GParamSpec*, gpointer indicator) {
      auto* s = static_cast<Shade*>(g_object_get_data(G_OBJECT(indicator), kShadeKey));
      if (s == nullptr) return;
      apply(*s);
      if (tray_fallback_icon(s->indicator) != nullptr) sample_soon(s);
    };
    g_signal_connect_object(settings, "notify::gtk-theme-name", G_CALLBACK(changed), indicator,
                            GConnectFlags(0));
    g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme",
                            G_CALLBACK(changed), indicator, GConnectFlags(0));
  }
  docked_in_xembed(shade, tray_fallback_icon(indicator));
}

}  // namespace quellora::gtk
