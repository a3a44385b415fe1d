/*
 * Asks the user for a folder through the desktop's dialog and answers the choice as JSON text. The
 * language code is resolved to an index first, which both guards the call and selects the title.
 */
#include "agents/workspace_picker.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json_writer.h"
#include "core/language.h"
#include "platform/desktop_services.h"
#include "relay/utf8_lossy.h"

namespace quellora::agents {
namespace {

// Indexed by UiLanguage, so the order must follow the language indices. A missing entry would
// still compile and give an empty title.
constexpr std::array<std::string_view, kUiLanguageCount> kTitles = {
    "Choose Quellora default working folder",
    "选择 Quellora 默认工作目录",
    "Quellora डिफ़ॉल्ट कार्य फ़ोल्डर चुनें",
    "Elegir carpeta de trabajo predeterminada de Quellora",
    "اختيار مجلد العمل الافتراضي في Quellora",
    "Choisir le dossier de travail par défaut de Quellora",
    "Quellora-এর ডিফল্ট কাজের ফোল্ডার বেছে নিন",
    "Escolher pasta de trabalho predefinida do Quellora",
    "Pilih folder kerja default Quellora",
    "Quellora کا ڈیفالٹ ورک فولڈر منتخب کریں",
};

}  // namespace

std::string_view workspace_picker_title(UiLanguage language) {
  return language < kTitles.size() ? kTitles[language] : kTitles[kUiLanguageEnglish];
}

Result<std::string> select_workspace(DesktopServices& app, const std::string& current,
                                     const std::string& language_code) {
  const UiLanguage language = ui_language_index(language_code);
  if (language >= kUiLanguageCount) return error_code("language_failed");
  std::optional<std::filesystem::path> start;
  if (!current.empty()) start = std::filesystem::path(current);
  auto picked = app.pick_folder(std::string(workspace_picker_title(language)), start);
  if (!picked) return error_code("workspace_picker_failed");
  // The outer result tells failure, the inner optional tells cancelling; a cancel is a normal
  // answer, not an error.
  if (!*picked) return std::string("null");
  if (picked->value().empty()) return error_code("workspace_picker_failed");
  // A native path may hold bytes that are not UTF-8, which JSON text cannot carry, so it is
  // decoded before it is quoted.
  return dump_json(nlohmann::json(utf8_lossy(picked->value().native())));
}

}  // namespace quellora::agents
