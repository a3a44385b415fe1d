/*
 * Dresses the tray menu as a small status panel and remembers how that went. post_menu_decoration
 * collects words and keep-awake state on the calling thread into a DecorationJob and hands it to
 * the main thread, where decorate_status_menu changes the views. The text of the first menu item
 * drives the panel: it supplies the status text, the width and the dot colour, so that item must
 * be labelled before a decoration is posted. A memo shared by both threads lets an unchanged
 * decoration be skipped. Success from the post may mean no more than that the job was handed over.
 */
#include "shell/tray/menu_header.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "core/main_thread.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "platform/app_handle.h"
#include "shell/keep_awake/keep_awake.h"
#include "shell/tray/menu_texts.h"
#include "shell/tray/tray_refresh.h"

namespace quellora {

// Sets up the fixed layout. The status text and the dot's colour stay unset until
// decorate_status_menu fills them in, finding both subviews by their tags.
MenuHeaderView make_menu_header() {
  MenuHeaderView header;
  header.frame = {0, 0, kHeaderMinWidth, kHeaderHeight};
  header.autoresizing_mask = 2;  // the width follows the menu
  header.accessibility_role = "group";
  header.accessibility_identifier = "QuelloraMenuHeader";

  // At 24 high from y 15, the logo leaves 15 on either side within the 54 of the header.
  HeaderSubview logo;
  logo.kind = HeaderSubviewKind::image;
  logo.frame = {16, 15, 24, 24};
  logo.content = "logo";
  logo.colour = "labelColor";
  logo.template_image = true;

  HeaderSubview title;
  title.kind = HeaderSubviewKind::text;
  title.frame = {52, 29, 156, 17};
  title.content = "Quellora";
  title.font_size = 13;
  title.font_weight = "semibold";
  title.colour = "labelColor";

  // The text starts at 63 and is 145 wide, ending at 208 in a header of 224. The 63 before it and
  // the 16 after it make up the 79 of kHeaderTextInset; change these numbers together.
  HeaderSubview status;
  status.kind = HeaderSubviewKind::text;
  status.tag = kHeaderStatusTextTag;
  status.frame = {63, 12, 145, 15};
  status.font_size = 11;
  status.font_weight = "regular";
  status.colour = "secondaryLabelColor";

  HeaderSubview dot;
  dot.kind = HeaderSubviewKind::image;
  dot.tag = kHeaderStatusDotTag;
  dot.frame = {53, 17, 5, 5};
  dot.content = "circle.fill";
  dot.template_image = true;

  header.subviews = {logo, title, status, dot};
  return header;
}

// An error outranks an active state, and both outrank waiting. With ac_power, no error and nothing
// active, English gives "Keep computer awake", "Plugged in" and "Waiting for external power",
// joined by the title separator.
std::string status_pair_text(const Copy& texts, const KeepAwakeStatus& status) {
  const std::string* mode = &texts.keepAwakeOff;
  if (status.mode == KeepAwakeMode::ac_power) mode = &texts.keepAwakeAc;
  if (status.mode == KeepAwakeMode::always) mode = &texts.keepAwakeAlways;
  const std::string* power = &texts.powerDisabled;
  if (status.error)
    power = &texts.powerAttention;
  else if (status.active)
    power = &texts.powerEnabled;
  else if (status.mode == KeepAwakeMode::ac_power)
    power = &texts.keepAwakeWaiting;
  std::string out = texts.keepAwakeTitle;
  out += kTitleSeparator;
  out += *mode;
  out += kTitleSeparator;
  out += *power;
  return out;
}

std::pair<std::string, StatusImageKind> status_dot_kind(UiLanguage language,
                                                        const KeepAwakeStatus& status) {
  // Orange is also the answer for a mode that is switched on but not active, such as ac_power
  // while waiting for power. Gray needs mode off with neither an error nor an active state.
  StatusImageKind kind = StatusImageKind::orange;
  if (status.error)
    kind = StatusImageKind::orange;
  else if (status.active)
    kind = StatusImageKind::green;
  else if (status.mode == KeepAwakeMode::off)
    kind = StatusImageKind::gray;
  return {status_pair_text(keep_awake_texts(language), status), kind};
}

// The item is found by its exact text, so the line must be built from the same language and status
// as the item's label. The result of setting the image is dropped and does not affect how the
// decoration ends.
void set_status_item_image(TrayIcon& tray, const std::string& text, StatusImageKind kind) {
  for (const TrayItemPtr& item : tray.top_level_items()) {
    if (item && item->text() == text) {
      (void)item->set_state_image(kind);
      return;
    }
  }
}

Decoration decorate_status_menu(TrayIcon& tray, const DecorationJob& job) {
  assert_main_thread();
  if (!tray.on_main_thread()) return Decoration::failed;
  if (!tray.has_status_item()) return Decoration::failed;
  const std::vector<TrayItemPtr> items = tray.top_level_items();
  if (items.empty() || !items.front()) return Decoration::failed;
  // The header is installed once and reused, so later decorations only update its text, size and
  // colours.
  if (tray.header_view() == nullptr) tray.install_header_view(make_menu_header());
  MenuHeaderView* header = tray.header_view();
  if (header == nullptr) return Decoration::failed;
  HeaderSubview* text = header->find_tag(kHeaderStatusTextTag);
  HeaderSubview* dot = header->find_tag(kHeaderStatusDotTag);
  // A view of another kind under these tags is someone else's; never replace it.
  if (text == nullptr || text->kind != HeaderSubviewKind::text || dot == nullptr ||
      dot->kind != HeaderSubviewKind::image)
    return Decoration::failed;

  const std::string title = items.front()->text();
  text->content = title;
  // A title measuring 160 gives 160 + 79 = 239, and the text frame gets its 160 back. One
  // measuring 100 would give 179, so the minimum of 224 applies and the text frame is 145 wide.
  const double width =
      std::max(tray.measure_text(title, text->font_size) + kHeaderTextInset, kHeaderMinWidth);
  header->frame.width = width;
  header->frame.height = kHeaderHeight;
  text->frame = {63, 12, width - kHeaderTextInset, 15};
  tray.set_menu_minimum_width(width);

  // The whole title is compared with the bare phase word. In English "Connected" turns green,
  // while "Status: Not connected" matches neither word and gets the secondary colour.
  if (title == job.connected_word)
    dot->colour = "systemGreenColor";
  else if (title == job.error_word)
    dot->colour = "systemOrangeColor";
  else
    dot->colour = "secondaryLabelColor";
  header->accessibility_label = "Quellora, " + title;
  tray.header_view_changed();

  set_status_item_image(tray, job.keep_awake_line, job.keep_awake_kind);

  const ButtonAccessibility wanted{job.accessibility_label, job.menu_help, "QuelloraMenuBarItem"};
  tray.set_button_accessibility(wanted);
  if (tray.button_accessibility() != wanted) return Decoration::failed;
  return tray.status_item_visible() ? Decoration::confirmed : Decoration::not_shown;
}

KeepAwakeStatus read_menu_keep_awake_status(ManagedStates& app) {
  std::shared_ptr<KeepAwake> keep_awake = managed_keep_awake(app);
  // Before the keep-awake stage the menu shows the resting state: off, nothing held.
  if (!keep_awake || !keep_awake->locked) return KeepAwakeStatus{};
  return read_keep_awake_status(*keep_awake->locked);
}

namespace {

// What a decoration is made from: the job, the status line it shows and whether a tray host
// shows the icon.
struct DecorationKey {
  // Visibility belongs to the key because it changes the outcome: after a not_shown result, the
  // icon becoming visible must lead to a new decoration that can be confirmed.
  DecorationJob job;
  std::string title;
  bool visible = false;
  bool operator==(const DecorationKey&) const = default;
};

// The last decoration of the tray and how it ended.
class DecorationMemo {
 public:
  // Gives no answer for another tray, other values or a failed outcome, so a failure is tried
  // again on the next post. The mutex is needed because callers read here while the main thread
  // stores.
  std::optional<Decoration> outcome_of(const TrayIcon& tray, const DecorationKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tray_ != &tray || key_ != key || outcome_ == Decoration::failed) return std::nullopt;
    return outcome_;
  }
  void store(const TrayIcon& tray, DecorationKey key, Decoration outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    tray_ = &tray;
    key_ = std::move(key);
    outcome_ = outcome;
  }

 private:
  std::mutex mutex_;
  const TrayIcon* tray_ = nullptr;  // compared only, never followed
  std::optional<DecorationKey> key_;
  Decoration outcome_ = Decoration::failed;
};

DecorationMemo& decoration_memo() {
  static DecorationMemo memo;
  return memo;
}

std::string first_item_text(const TrayIcon& tray) {
  const std::vector<TrayItemPtr> items = tray.top_level_items();
  return items.empty() || !items.front() ? std::string() : items.front()->text();
}

}  // namespace

Status post_menu_decoration(AppHandle& app, AppState& state, UiLanguage language,
                            const std::string& accessibility_label, const std::string& menu_help) {
  std::shared_ptr<TrayIcon> tray = find_tray(app);
  if (!tray) return error_code("language_failed");
  DecorationJob job;
  auto [line, kind] = status_dot_kind(language, read_menu_keep_awake_status(app));
  job.keep_awake_line = std::move(line);
  job.keep_awake_kind = kind;
  job.accessibility_label = accessibility_label;
  job.menu_help = menu_help;
  // These words must be in the language of the first item's label, or the dot falls back to the
  // secondary colour.
  job.connected_word = std::string(phase_word(language, RelayPhase::connected));
  job.error_word = std::string(phase_word(language, RelayPhase::error));

  // A tray that follows its visibility keeps its menu items for its whole life, so their
  // texts may be read here.
  std::optional<DecorationKey> key;
  if (const std::optional<bool> visible = tray->followed_visibility()) {
    key = DecorationKey{job, first_item_text(*tray), *visible};
    if (const auto outcome = decoration_memo().outcome_of(*tray, *key)) {
      // A skipped decoration still has to set the mark that its job would have set; a remembered
      // not_shown returns success without it.
      if (*outcome == Decoration::confirmed) state.set_window_hide_recovery(true);
      return {};
    }
  }

  // Shared with the job, which may run after this function has returned. at_once is set only when
  // the job ran on the calling thread, and only then is outcome read.
  struct Answer {
    std::atomic<bool> at_once{false};
    Decoration outcome = Decoration::failed;
  };
  auto answer = std::make_shared<Answer>();
  const std::thread::id caller = std::this_thread::get_id();
  // The job carries a plain pointer, so the state must outlive a job that is still queued.
  AppState* target = &state;
  const bool handed = tray->post_to_main_thread(
      [answer, caller, target, job = std::move(job), key = std::move(key)](TrayIcon& icon) mutable {
        const bool at_once = std::this_thread::get_id() == caller;
        Decoration outcome = decorate_status_menu(icon, job);
        // When the job runs on another thread its caller can no longer react, so it logs and makes
        // the second attempt itself. The memo then stores the outcome of the last attempt.
        if (!at_once && outcome == Decoration::failed) {
          push_error_log(*target, "quellora:language_failed");
          outcome = decorate_status_menu(icon, job);
        }
        if (outcome == Decoration::confirmed) target->set_window_hide_recovery(true);
        if (key) decoration_memo().store(icon, std::move(*key), outcome);
        if (at_once) {
          answer->outcome = outcome;
          answer->at_once = true;
        }
      });
  if (!handed) return error_code("language_failed");
  // A job still waiting, or run on another thread, leaves at_once false, and the post reports
  // success.
  if (answer->at_once && answer->outcome == Decoration::failed)
    return error_code("language_failed");
  return {};
}

}  // namespace quellora
