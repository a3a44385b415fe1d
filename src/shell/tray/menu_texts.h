// The tray's words in the ten interface languages, and the small compositions of the status
// line, the tooltip and the menu-bar button's accessibility label. Pure functions of their
// arguments; they read no state.
#pragma once

#include <string>
#include <string_view>

#include "core/agent_kinds.h"
#include "core/state/relay_phase.h"
#include "core/ui_language.h"

namespace quellora {

struct MenuTexts {
  std::string_view show_label;
  std::string_view quit_label;
  std::string_view check_updates_label;
  std::string_view install_update_label;
  std::string_view status_prefix;
  std::string_view not_connected;
  std::string_view update_available;
  std::string_view list_separator;
  std::string_view menu_help;
  std::string_view phase_stopped;
  std::string_view phase_starting;
  std::string_view phase_connected;
  std::string_view phase_stopping;
  std::string_view phase_error;
  std::string_view help_label;  // for an `open_diagnostics` item, which the menu does not carry
};

// The record of `language`; an index outside the ten reads as English.
const MenuTexts& menu_texts(UiLanguage language);

std::string_view phase_word(UiLanguage language, RelayPhase phase);

// The separator of the tooltip and agent titles: space, U+00B7, space, in every language.
inline constexpr std::string_view kTitleSeparator = " \u00b7 ";

// "Status: Not connected", "状态：尚未连接", ...
std::string not_connected_status_line(UiLanguage language);
// The bare phase word: "Connected", "已连接", ...
std::string relay_status_line(UiLanguage language, RelayPhase phase);
std::string tray_tooltip_text(UiLanguage language, RelayPhase phase, bool shown_as_connected,
                              bool update_known);
// The accessibility label of the menu-bar button.
std::string build_menu_labels(UiLanguage language, RelayPhase phase, bool shown_as_connected,
                              bool update_known);

// Agent items: display name (the same in every language) and status word; no readiness
// stands for "no record yet".
std::string_view agent_display_name(AgentProvider provider);
std::string_view agent_status_word(UiLanguage language, const AgentReadiness* readiness);

}  // namespace quellora
