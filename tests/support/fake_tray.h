// An in-memory tray for tests: items, icon and header model as plain records, with switches
// for the failures a real desktop can produce (no tray host, an item that cannot be changed,
// a button that does not keep its accessibility texts, a main thread that refuses work).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tray.h"

namespace quellora::testing {

class FakeTrayItem : public TrayMenuItem {
 public:
  explicit FakeTrayItem(TrayItemDesc desc, std::set<std::string>* failing_ids = nullptr,
                        std::mutex* mutex = nullptr)
      : desc_(std::move(desc)), failing_(failing_ids), mutex_(mutex) {}

  const std::string& id() const override { return desc_.id; }
  TrayItemKind kind() const override { return desc_.kind; }
  std::string text() const override {
    auto g = lock();
    return desc_.text;
  }
  Status set_text(const std::string& text) override {
    auto g = lock();
    if (fails()) return Error{"item cannot be changed"};
    desc_.text = text;
    ++text_changes_;
    return {};
  }
  Status set_enabled(bool enabled) override {
    auto g = lock();
    if (fails()) return Error{"item cannot be changed"};
    desc_.enabled = enabled;
    return {};
  }
  Status set_checked(bool checked) override {
    auto g = lock();
    if (fails()) return Error{"item cannot be changed"};
    desc_.checked = checked;
    return {};
  }
  Status set_state_image(StatusImageKind kind) override {
    auto g = lock();
    state_image_ = kind;
    return {};
  }

  bool enabled() const { return desc_.enabled; }
  bool checked() const { return desc_.checked; }
  const std::string& accelerator() const { return desc_.accelerator; }
  std::optional<StatusImageKind> state_image() const { return state_image_; }
  int text_changes() const { return text_changes_; }
  std::vector<TrayItemPtr> children;

 private:
  std::unique_lock<std::mutex> lock() const {
    return mutex_ ? std::unique_lock<std::mutex>(*mutex_) : std::unique_lock<std::mutex>();
  }
  bool fails() const { return failing_ != nullptr && failing_->count(desc_.id) > 0; }

  TrayItemDesc desc_;
  std::set<std::string>* failing_;
  std::mutex* mutex_;
  std::optional<StatusImageKind> state_image_;
  int text_changes_ = 0;
};

inline FakeTrayItem& fake_item(const TrayItemPtr& item) {
  return static_cast<FakeTrayItem&>(*item);
}

class FakeTrayIcon : public TrayIcon {
 public:
  explicit FakeTrayIcon(TrayIconDesc desc) : desc_(std::move(desc)) {}

  // ---- switches ----
  bool visible = true;   // a tray host shows the icon
  bool has_item = true;  // the status item, button and menu exist
  bool accepts_main_thread = true;
  bool main_thread = true;  // the decoration job finds itself on the main thread
  bool button_keeps_accessibility = true;

  // ---- records ----
  int decorations = 0;  // decoration jobs handed to the main thread
  int header_installs = 0;
  double minimum_width = 0;

  Status set_tooltip(const std::string& text) override {
    if (fail_tooltip) return Error{"tooltip refused"};
    tooltip_ = text;
    return {};
  }
  std::string tooltip() const override { return tooltip_; }
  bool fail_tooltip = false;

  bool query_visible() override { return accepts_main_thread && has_item && visible; }

  bool run_on_main_thread(const std::function<bool(TrayIcon&)>& job) override {
    if (!accepts_main_thread) return false;
    if (main_thread_busy) main_thread_busy();
    ++decorations;
    return job(*this);
  }
  // Runs before each job handed to the main thread: a test holds the main thread busy here.
  std::function<void()> main_thread_busy;

  bool on_main_thread() const override { return main_thread; }
  bool has_status_item() const override { return has_item; }
  bool status_item_visible() const override { return visible; }
  std::vector<TrayItemPtr> top_level_items() const override { return desc_.menu; }
  MenuHeaderView* header_view() override { return header_ ? &*header_ : nullptr; }
  void install_header_view(MenuHeaderView view) override {
    ++header_installs;
    header_ = std::move(view);
  }
  void header_view_changed() override {}
  // Seven points per character: enough to tell long texts from short ones.
  double measure_text(const std::string& text, double) const override {
    double chars = 0;
    for (unsigned char c : text)
      if ((c & 0xC0) != 0x80) ++chars;
    return chars * 7;
  }
  void set_menu_minimum_width(double width) override { minimum_width = width; }
  double menu_minimum_width() const override { return minimum_width; }
  void set_button_accessibility(const ButtonAccessibility& values) override {
    button_ = values;
    if (!button_keeps_accessibility) button_.identifier.clear();
  }
  ButtonAccessibility button_accessibility() const override { return button_; }

  const TrayIconDesc& desc() const { return desc_; }
  void click(const std::string& id) { desc_.on_menu_event(id); }

 private:
  TrayIconDesc desc_;
  std::string tooltip_ = desc_.tooltip;
  std::optional<MenuHeaderView> header_;
  ButtonAccessibility button_;
};

class FakeTrayBackend : public TrayBackend {
 public:
  // Item ids whose creation fails, and ids whose later changes fail.
  std::set<std::string> failing_make;
  std::set<std::string> failing_change;
  bool fail_build = false;
  // Applied to the icon when it is built.
  bool icon_visible = true;
  bool icon_keeps_accessibility = true;

  Result<TrayItemPtr> make_item(const TrayItemDesc& desc) override {
    if (failing_make.count(desc.id) > 0) return Error{"item refused"};
    auto item = std::make_shared<FakeTrayItem>(desc, &failing_change, &mutex_);
    items_[desc.id.empty() ? "separator" + std::to_string(items_.size()) : desc.id] = item;
    return TrayItemPtr(item);
  }
  Result<TrayItemPtr> make_submenu(const TrayItemDesc& desc,
                                   std::vector<TrayItemPtr> children) override {
    if (failing_make.count(desc.id) > 0) return Error{"submenu refused"};
    auto item = std::make_shared<FakeTrayItem>(desc, &failing_change, &mutex_);
    item->children = std::move(children);
    items_[desc.id] = item;
    return TrayItemPtr(item);
  }
  Result<std::shared_ptr<TrayIcon>> build_tray(TrayIconDesc desc) override {
    if (fail_build) return Error{"tray refused"};
    auto icon = std::make_shared<FakeTrayIcon>(std::move(desc));
    icon->visible = icon_visible;
    icon->button_keeps_accessibility = icon_keeps_accessibility;
    icons_[icon->desc().id] = icon;
    return std::shared_ptr<TrayIcon>(icon);
  }
  std::shared_ptr<TrayIcon> find_tray(std::string_view id) override {
    auto it = icons_.find(std::string(id));
    return it == icons_.end() ? nullptr : it->second;
  }

  Status set_right_to_left(bool right_to_left) override {
    std::lock_guard<std::mutex> g(mutex_);
    direction_calls.push_back(right_to_left);
    return {};
  }
  // Every direction asked for, in order; the last one is what the menus show.
  std::vector<bool> direction_calls;

  FakeTrayIcon* icon(std::string_view id = "tambrix-tray") {
    auto it = icons_.find(std::string(id));
    return it == icons_.end() ? nullptr : it->second.get();
  }
  FakeTrayItem* item(const std::string& id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.get();
  }
  void remove_tray(std::string_view id = "tambrix-tray") { icons_.erase(std::string(id)); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeTrayItem>> items_;
  std::map<std::string, std::shared_ptr<FakeTrayIcon>> icons_;
};

}  // namespace quellora::testing
