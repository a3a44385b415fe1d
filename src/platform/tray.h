// The tray behind an interface: the icon, its native menu items and the menu header
// decoration. The GTK backend builds them with Ayatana AppIndicator; tests use a fake. Every
// change of a native object runs on the main thread, at once when the caller already is the
// main thread; otherwise the backend hands it over (the GTK backend without waiting, in one
// job for the changes made together, and not at all for a value that is already shown).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quellora {

class AppHandle;

// The colour of a state image: the keep-awake submenu item and the header's status dot.
enum class StatusImageKind { green = 0, gray = 1, orange = 2 };

// A radio item is a check item drawn and exported as one of a group: the caller keeps exactly
// one of the group checked.
enum class TrayItemKind { normal, check, radio, separator, submenu };

// What a native menu item is made from.
struct TrayItemDesc {
  TrayItemKind kind = TrayItemKind::normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;  // e.g. "CmdOrCtrl+Q"; empty for none
};

// One live item of the tray menu. Copies of the shared pointer refer to the same item.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual TrayItemKind kind() const = 0;
  virtual std::string text() const = 0;
  virtual Status set_text(const std::string& text) = 0;
  virtual Status set_enabled(bool enabled) = 0;
  virtual Status set_checked(bool checked) = 0;
  // The image shown beside the item in both its on and off state.
  virtual Status set_state_image(StatusImageKind kind) = 0;
};

using TrayItemPtr = std::shared_ptr<TrayMenuItem>;

// A frame in points: x, y from the lower left, width, height.
struct HeaderFrame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const HeaderFrame&) const = default;
};

enum class HeaderSubviewKind { image, text };

// One view inside the menu header; the status text (tag 1001) and the status dot (tag 1002)
// are found again by their tags.
struct HeaderSubview {
  HeaderSubviewKind kind = HeaderSubviewKind::text;
  int tag = 0;
  HeaderFrame frame;
  std::string content;  // the text, or the image's name
  double font_size = 0;
  std::string font_weight;  // "semibold", "regular"
  std::string colour;       // a named colour: "labelColor", "systemGreenColor", ...
  bool template_image = false;
  bool accessibility_element = false;
};

// The custom header view of the menu's first item. Exported menus cannot carry a custom view,
// so the backend keeps this model and shows its status text and dot in the first item.
struct MenuHeaderView {
  HeaderFrame frame;
  int autoresizing_mask = 0;
  std::string accessibility_role;
  std::string accessibility_identifier;
  std::string accessibility_label;
  std::vector<HeaderSubview> subviews;

  HeaderSubview* find_tag(int tag) {
    for (auto& v : subviews)
      if (v.tag == tag) return &v;
    return nullptr;
  }
};

struct ButtonAccessibility {
  std::string label;
  std::string help;
  std::string identifier;
  bool operator==(const ButtonAccessibility&) const = default;
};

// The tray icon with its menu. Methods marked "main thread" may only be called there (the
// decoration job runs there); the others hand their work over themselves.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  virtual Status set_tooltip(const std::string& text) = 0;
  virtual std::string tooltip() const = 0;

  // Whether a tray host shows the icon (a StatusNotifier host or an XEmbed tray manager).
  // From another thread the query is handed to the main thread and waited for; false when
  // it cannot be.
  virtual bool query_visible() = 0;

  // Runs `job` on the main thread and answers its result; false when it cannot be handed over.
  virtual bool run_on_main_thread(const std::function<bool(TrayIcon&)>& job) = 0;

  // Hands `job` to the main thread without waiting for it (it runs at once when the caller is
  // the main thread); false when it cannot be handed over. Backends whose hand-over is cheap
  // may run it and wait, which is what this default does.
  virtual bool post_to_main_thread(std::function<void(TrayIcon&)> job) {
    return run_on_main_thread([&job](TrayIcon& icon) {
      job(icon);
      return true;
    });
  }

  // Whether a tray host shows the icon, as followed from the tray hosts' own announcements;
  // readable on any thread without asking anyone. None when the backend does not follow it
  // (a caller must then decorate afresh to learn it).
  virtual std::optional<bool> followed_visibility() const { return std::nullopt; }

  // ---- main thread ----
  virtual bool on_main_thread() const = 0;
  // The status-bar item, its button and its menu exist.
  virtual bool has_status_item() const = 0;
  virtual bool status_item_visible() const = 0;
  virtual std::vector<TrayItemPtr> top_level_items() const = 0;
  // Null until a header was installed into the first item.
  virtual MenuHeaderView* header_view() = 0;
  virtual void install_header_view(MenuHeaderView view) = 0;
  // Shows the header model's current state in the native first item.
  virtual void header_view_changed() = 0;
  // Width in points of `text` at the given system font size (the label's fitted width).
  virtual double measure_text(const std::string& text, double font_size) const = 0;
  virtual void set_menu_minimum_width(double width) = 0;
  virtual double menu_minimum_width() const = 0;
  virtual void set_button_accessibility(const ButtonAccessibility& values) = 0;
  virtual ButtonAccessibility button_accessibility() const = 0;
};

// Everything the backend needs to build the tray icon.
struct TrayIconDesc {
  std::string id;
  bool template_image = true;  // the built-in 64x64 icon, tinted by the desktop
  std::string tooltip;
  std::vector<TrayItemPtr> menu;
  bool menu_on_left_click = true;
  // Called on the main thread with the id of the clicked item.
  std::function<void(const std::string& id)> on_menu_event;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Items are made on the main thread; the backend hands the work over and waits.
  virtual Result<TrayItemPtr> make_item(const TrayItemDesc& desc) = 0;
  virtual Result<TrayItemPtr> make_submenu(const TrayItemDesc& desc,
                                           std::vector<TrayItemPtr> children) = 0;
  virtual Result<std::shared_ptr<TrayIcon>> build_tray(TrayIconDesc desc) = 0;
  // The icon with this id, or null when there is none.
  virtual std::shared_ptr<TrayIcon> find_tray(std::string_view id) = 0;
  // Lays the menus (and every other native widget) out right to left, or back; menus made
  // afterwards follow it too.
  virtual Status set_right_to_left(bool right_to_left) = 0;
};

// Implemented by an application handle that owns a tray backend (the GTK application, the
// tests' fake); the tray logic reaches the backend through the handle it is given.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual TrayBackend* tray_backend() = 0;
};

// The tray backend of an application handle, or null when it has none.
TrayBackend* tray_backend_of(AppHandle& app);

}  // namespace quellora
