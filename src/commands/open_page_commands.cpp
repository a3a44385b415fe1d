// The commands that open the service's pages, and the Documents folder, with the desktop's
// opener. The checks and the address are made at once; the opening itself is handed back as
// the command's last step, since the opener may wait for the browser it starts.
#include <optional>
#include <string_view>

#include "agents/folder_access.h"
#include "commands/command_bodies.h"
#include "core/identifiers.h"
#include "core/settings/settings_validation.h"
#include "core/state/app_state.h"
#include "core/unicode_text.h"
#include "platform/app_handle.h"
#include "platform/desktop_services.h"

namespace quellora {
namespace {

Error open_failed() {
  return error_code("open_web_failed");
}

CommandStep open_step(DesktopServices& app, std::string target) {
  return [&app, target = std::move(target)]() -> CommandResult {
    if (!app.open_url(target)) return open_failed();
    return std::string("null");
  };
}

// The stored service origin once the stored record validates. White space around it is
// dropped, as the validation and the Relay's start ignore it too.
Result<std::string> checked_origin(AppState& state) {
  const RelayConfig config = state.config_snapshot();
  if (Status valid = validate_relay_config(config); !valid) return valid.error();
  return std::string(trim_unicode_white_space(config.server_url));
}

// The origin with every trailing '/' removed.
Result<std::string> checked_base(AppState& state) {
  Result<std::string> origin = checked_origin(state);
  if (!origin) return origin;
  std::string base = std::move(origin).value();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The path segment of a public page's language; zh-CN has its pages under "zh".
std::optional<std::string_view> public_page_language(std::string_view language) {
  if (language == "zh-CN") return "zh";
  for (std::string_view code : {"en", "hi", "es", "ar", "fr", "bn", "pt", "id", "ur"})
    if (language == code) return code;
  return std::nullopt;
}

std::optional<std::string_view> public_page_path(std::string_view destination) {
  if (destination == "changelog") return "/changelog/";
  if (destination == "privacy") return "/legal/privacy/";
  if (destination == "terms") return "/legal/terms/";
  return std::nullopt;
}

}  // namespace

DeferredCommandResult open_public_page_command(DesktopServices& app, const StatePtr& state,
                                               std::string destination, std::string language) {
  Result<std::string> base = checked_base(*state);
  if (!base) return base.error();
  const auto segment = public_page_language(language);
  const auto path = public_page_path(destination);
  if (!segment || !path) return open_failed();
  return open_step(app, *base + "/" + std::string(*segment) + std::string(*path));
}

DeferredCommandResult open_relay_web_command(DesktopServices& app, const StatePtr& state) {
  Result<std::string> origin = checked_origin(*state);
  if (!origin) return origin.error();
  return open_step(app, std::move(origin).value());
}

DeferredCommandResult open_pairing_page_command(DesktopServices& app, const StatePtr& state,
                                                std::string pairing_id) {
  if (!is_pairing_id(pairing_id)) return error_code("pairing_failed");
  Result<std::string> base = checked_base(*state);
  if (!base) return base.error();
  return open_step(app, *base + "/?pair=" + pairing_id);
}

DeferredCommandResult open_desktop_login_page_command(DesktopServices& app, const StatePtr& state,
                                                      std::string request_id) {
  if (!is_desktop_login_request_id(request_id)) return error_code("sign_in_failed");
  Result<std::string> base = checked_base(*state);
  if (!base) return base.error();
  return open_step(app, *base + "/?desktop_login=" + request_id);
}

DeferredCommandResult open_file_access_settings_command(AppHandle& app) {
  // No privacy pane on this desktop: the Documents folder itself is shown in the file manager,
  // the folder whose readability the working-folder checks probe.
  const auto folders = agents::user_folder_candidates(app);
  if (folders.empty()) return open_failed();
  return open_step(app, folders.front().string());
}

}  // namespace quellora
