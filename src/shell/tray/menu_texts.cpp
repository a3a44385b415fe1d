/*
 * Holds the tray's wording as constant tables with one row per interface language, and joins those
 * words into status lines, the tooltip and a longer label. The language value is used directly as
 * the row index, so the rows must keep the order of kUiLanguageCodes; an index out of range gets
 * English. Functions that return a string_view or a reference point into static data, while those
 * that join words return a new string. Nothing here changes at run time, so the functions depend
 * on their arguments alone.
 */
#include "shell/tray/menu_texts.h"

#include <array>

namespace quellora {
namespace {

// One record per language, in the order of kUiLanguageCodes. Copied character for character;
// the product word is never translated.
constexpr std::array<MenuTexts, kUiLanguageCount> kMenuTexts = {{
    // en
    {"Show Quellora", "Quit Quellora", "Check for Updates…", "Install Update…",
     "Status: ", "Not connected", "Update available", ", ", "Open the Quellora menu", "Stopped",
     "Connecting", "Connected", "Stopping", "Needs attention", "Help & Diagnostics…"},
    // zh-CN
    {"显示 Quellora", "退出 Quellora", "检查更新…", "安装更新…", "状态：", "尚未连接", "有更新",
     "，", "打开 Quellora 菜单", "已停止", "正在连接", "已连接", "正在停止", "需要处理",
     "帮助与诊断…"},
    // hi
    {"Quellora दिखाएँ", "Quellora से बाहर निकलें", "अपडेट जाँचें…", "अपडेट इंस्टॉल करें…",
     "स्थिति: ", "कनेक्ट नहीं है", "अपडेट उपलब्ध", ", ", "Quellora मेन्यू खोलें", "रुका हुआ", "कनेक्ट हो रहा है",
     "कनेक्टेड", "रुक रहा है", "ध्यान आवश्यक", "सहायता और निदान…"},
    // es
    {"Mostrar Quellora", "Salir de Quellora", "Buscar actualizaciones…", "Instalar actualización…",
     "Estado: ", "Sin conexión", "Actualización disponible", ", ", "Abrir el menú de Quellora",
     "Detenido", "Conectando", "Conectado", "Deteniendo", "Requiere atención",
     "Ayuda y diagnóstico…"},
    // ar
    {"إظهار Quellora", "إنهاء Quellora", "البحث عن تحديثات…", "تثبيت التحديث…",
     "الحالة: ", "غير متصل", "يتوفر تحديث", "، ", "فتح قائمة Quellora", "متوقف", "جارٍ الاتصال",
     "متصل", "جارٍ الإيقاف", "يتطلب الانتباه", "المساعدة والتشخيص…"},
    // fr
    {"Afficher Quellora", "Quitter Quellora", "Rechercher des mises à jour…",
     "Installer la mise à jour…", "État : ", "Non connecté", "Mise à jour disponible", ", ",
     "Ouvrir le menu Quellora", "Arrêté", "Connexion en cours", "Connecté", "Arrêt en cours",
     "Attention requise", "Aide et diagnostic…"},
    // bn
    {"Quellora দেখান", "Quellora থেকে প্রস্থান", "আপডেট পরীক্ষা করুন…", "আপডেট ইনস্টল করুন…",
     "অবস্থা: ", "সংযুক্ত নয়", "আপডেট পাওয়া গেছে", ", ", "Quellora মেনু খুলুন", "বন্ধ", "সংযোগ হচ্ছে",
     "সংযুক্ত", "বন্ধ হচ্ছে", "মনোযোগ প্রয়োজন", "সহায়তা ও ডায়াগনস্টিক…"},
    // pt
    {"Mostrar Quellora", "Sair do Quellora", "Procurar atualizações…", "Instalar atualização…",
     "Estado: ", "Não ligado", "Atualização disponível", ", ", "Abrir o menu Quellora", "Parado",
     "A ligar", "Ligado", "A parar", "Atenção necessária", "Ajuda e diagnóstico…"},
    // id
    {"Tampilkan Quellora", "Keluar dari Quellora", "Periksa pembaruan…", "Pasang pembaruan…",
     "Status: ", "Belum terhubung", "Pembaruan tersedia", ", ", "Buka menu Quellora", "Berhenti",
     "Menghubungkan", "Terhubung", "Menghentikan", "Perlu perhatian", "Bantuan & diagnostik…"},
    // ur
    {"Quellora دکھائیں", "Quellora بند کریں", "اپ ڈیٹس دیکھیں…", "اپ ڈیٹ نصب کریں…",
     "حالت: ", "منسلک نہیں", "اپ ڈیٹ دستیاب", "، ", "Quellora مینیو کھولیں", "رکا ہوا",
     "رابطہ ہو رہا ہے", "منسلک", "رک رہا ہے", "توجہ درکار", "مدد اور تشخیص…"},
}};

// Agent status words: no record yet, then ready, not_installed, not_logged_in, outdated,
// broken; one row per language.
constexpr std::array<std::array<std::string_view, 6>, kUiLanguageCount> kAgentWords = {{
    {{"Checking", "Available", "Not installed", "Sign in needed", "Update needed",
      "Repair needed"}},
    {{"检查中", "可用", "未安装", "待登录", "需要更新", "需要修复"}},
    {{"जाँच जारी", "साइन इन है", "इंस्टॉल नहीं है", "साइन इन करें", "अपडेट करें", "सुधार आवश्यक"}},
    {{"Comprobando", "Sesión iniciada", "Sin instalar", "Iniciar sesión", "Actualizar", "Reparar"}},
    {{"جارٍ التحقق", "تم تسجيل الدخول", "غير مثبت", "يلزم تسجيل الدخول", "يلزم التحديث",
      "يلزم الإصلاح"}},
    {{"Vérification", "Connecté", "Non installé", "Connexion requise", "Mise à jour requise",
      "Réparation requise"}},
    {{"যাচাই চলছে", "সাইন ইন করা আছে", "ইনস্টল করা নেই", "সাইন ইন প্রয়োজন", "আপডেট প্রয়োজন",
      "মেরামত প্রয়োজন"}},
    {{"Verificando", "Sessão iniciada", "Não instalado", "Entrar", "Atualizar", "Reparar"}},
    {{"Memeriksa", "Sudah masuk", "Belum terpasang", "Perlu masuk", "Perlu pembaruan",
      "Perlu perbaikan"}},
    {{"جانچ جاری", "سائن ان ہے", "انسٹال نہیں", "سائن ان درکار", "اپ ڈیٹ درکار", "مرمت درکار"}},
}};

// Copies its parts into a new string before returning, which is why callers below may pass their
// own result as the first part and assign the answer back to it.
std::string joined(std::string_view a, std::string_view sep, std::string_view b) {
  std::string out(a);
  out += sep;
  out += b;
  return out;
}

}  // namespace

// The reference is to static data and may be kept. The bounds test comes before the array access
// because the index itself is not checked by operator[].
const MenuTexts& menu_texts(UiLanguage language) {
  return kMenuTexts[language < kUiLanguageCount ? language : kUiLanguageEnglish];
}

// menu_header.cpp compares these words with the title of the first menu item to colour its dot, so
// within one language the words for connected and error must differ from each other and from the
// other phases.
std::string_view phase_word(UiLanguage language, RelayPhase phase) {
  const MenuTexts& t = menu_texts(language);
  switch (phase) {
    case RelayPhase::stopped:
      return t.phase_stopped;
    case RelayPhase::starting:
      return t.phase_starting;
    case RelayPhase::connected:
      return t.phase_connected;
    case RelayPhase::stopping:
      return t.phase_stopping;
    case RelayPhase::error:
      return t.phase_error;
  }
  // Reached only by a value outside the named phases, which then reads as needing attention.
  return t.phase_error;
}

// The separator is empty because the prefix brings its own punctuation and spacing. English
// "Status: " gives "Status: Not connected", while the Chinese prefix ends in a full-width colon
// and takes no space.
std::string not_connected_status_line(UiLanguage language) {
  const MenuTexts& t = menu_texts(language);
  return joined(t.status_prefix, "", t.not_connected);
}

// Returns the bare word without the status prefix. decorate_status_menu matches whole titles
// against phase words, so with a prefix added here such a title would no longer turn the dot green
// or orange.
std::string relay_status_line(UiLanguage language, RelayPhase phase) {
  return std::string(phase_word(language, phase));
}

// The phase counts only when shown_as_connected is true; otherwise the text says not connected,
// even if the phase is error. With phase connected, the flag set and an update known, English
// yields the three parts "Quellora", "Connected" and "Update available", split by the title
// separator.
std::string tray_tooltip_text(UiLanguage language, RelayPhase phase, bool shown_as_connected,
                              bool update_known) {
  const MenuTexts& t = menu_texts(language);
  std::string out = joined("Quellora", kTitleSeparator,
                           shown_as_connected ? phase_word(language, phase) : t.not_connected);
  if (update_known) out = joined(out, kTitleSeparator, t.update_available);
  return out;
}

// Uses the same parts and the same rule for the phase as the tooltip, but joins them with the
// language's own list separator. English gives "Quellora, Connected, Update available"; Chinese
// and Arabic use their own commas, so the separator must not be fixed in code.
std::string build_menu_labels(UiLanguage language, RelayPhase phase, bool shown_as_connected,
                              bool update_known) {
  const MenuTexts& t = menu_texts(language);
  std::string out = joined("Quellora", t.list_separator,
                           shown_as_connected ? phase_word(language, phase) : t.not_connected);
  if (update_known) out = joined(out, t.list_separator, t.update_available);
  return out;
}

// The names are the same in each language, so no language is passed. A value outside the named
// providers gives an empty view, which a caller has to be ready to show or skip.
std::string_view agent_display_name(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::codex:
      return "Codex";
    case AgentProvider::kimi:
      return "Kimi Code";
    case AgentProvider::claude:
      return "Claude Code";
    case AgentProvider::opencode:
      return "OpenCode";
    case AgentProvider::zcode:
      return "Z Code";
    case AgentProvider::mcode:
      return "MiniMax Code";
  }
  return "";
}

// A null pointer means that there is no readiness record yet and selects the first column,
// "Checking" in English.
std::string_view agent_status_word(UiLanguage language, const AgentReadiness* readiness) {
  const auto& row = kAgentWords[language < kUiLanguageCount ? language : kUiLanguageEnglish];
  if (readiness == nullptr) return row[0];
  // The first column is taken by the missing record, so the enum value is shifted by one: a value
  // of 2 reads column 3, "Sign in needed" in English. The enumerators must keep the order of the
  // columns and stay within 0 to 4, and a new one needs a further word in each row.
  return row[1 + static_cast<std::size_t>(*readiness)];
}

}  // namespace quellora
