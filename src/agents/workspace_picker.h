// The folder dialog for the agents' default working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/ui_language.h"

namespace quellora {
class DesktopServices;
}

namespace quellora::agents {

// The dialog title in one of the ten interface languages.
std::string_view workspace_picker_title(UiLanguage language);

// Shows the dialog titled in `language_code`, starting in `current` when it is not empty, and
// answers the JSON text of the chosen path, or "null" when the user cancels. Fails with
// "quellora:language_failed" for an unknown code (no dialog is shown) and
// "quellora:workspace_picker_failed" when the dialog gives no file-system path.
Result<std::string> select_workspace(DesktopServices& app, const std::string& current,
                                     const std::string& language_code);

}  // namespace quellora::agents
