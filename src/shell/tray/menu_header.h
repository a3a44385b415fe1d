// The menu header decoration: the first item becomes a small status panel (logo, product
// name, coloured status dot, status text), the keep-awake submenu item gets a state image and
// the menu-bar button its accessibility texts. A confirmed decoration also proves the tray
// item is really there.
#pragma once

#include <string>
#include <utility>

#include "core/result.h"
#include "core/ui_language.h"
#include "platform/tray.h"
#include "shell/keep_awake/keep_awake_status.h"
#include "shell/tray/keep_awake_texts.h"

namespace quellora {

class AppHandle;
class AppState;
class ManagedStates;

inline constexpr int kHeaderStatusTextTag = 1001;
inline constexpr int kHeaderStatusDotTag = 1002;
inline constexpr double kHeaderMinWidth = 224;
inline constexpr double kHeaderHeight = 54;
inline constexpr double kHeaderTextInset = 79;  // the header's width beyond the status text

// The header view of a fresh decoration, with the status text still empty.
MenuHeaderView make_menu_header();

// "Keep computer awake · Off · Off", ...
std::string status_pair_text(const Copy& texts, const KeepAwakeStatus& status);
std::pair<std::string, StatusImageKind> status_dot_kind(UiLanguage language,
                                                        const KeepAwakeStatus& status);

// Gives the first top-level item titled `text` the state image of `kind`; nothing otherwise.
void set_status_item_image(TrayIcon& tray, const std::string& text, StatusImageKind kind);

struct DecorationJob {
  std::string keep_awake_line;
  StatusImageKind keep_awake_kind = StatusImageKind::gray;
  std::string accessibility_label;
  std::string menu_help;
  std::string connected_word;
  std::string error_word;
  bool operator==(const DecorationJob&) const = default;
};

// How a decoration ended. `not_shown`: every step held, but no tray host shows the icon. That
// is no failure of the menu (there is only nobody to show it), yet it proves no way back to a
// hidden window either.
enum class Decoration { confirmed, not_shown, failed };

// The decoration itself; main thread only. Confirmed when every step held, the icon is shown
// and the read-back of the button's accessibility texts matches.
Decoration decorate_status_menu(TrayIcon& tray, const DecorationJob& job);

// Hands the decoration to the main thread; a confirmed one marks the window as safe to hide.
// "quellora:language_failed" when the tray is gone or the decoration failed; success without
// the mark when no tray host shows the icon. `language` is the one the menu is being labelled
// in (during a language change the state may still hold the old one). The caller holds the
// menu-refresh lock, so the hand-over is never waited for: where the tray follows its
// visibility, a decoration made from the same values as the last one is not made again (its
// outcome stands), and another one is posted; it then logs its own failure and tries once
// more, as a caller would. Where the tray runs the job at once (on the main thread, or a tray
// without a main loop), the outcome is answered as it is.
Status post_menu_decoration(AppHandle& app, AppState& state, UiLanguage language,
                            const std::string& accessibility_label, const std::string& menu_help);

// The keep-awake status the menu shows.
KeepAwakeStatus read_menu_keep_awake_status(ManagedStates& app);

}  // namespace quellora
