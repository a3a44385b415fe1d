// The tray's words in all ten languages, composed into the status line, tooltip and
// accessibility label for every phase, with the special characters exactly as they stand.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "shell/tray/keep_awake_texts.h"
#include "shell/tray/menu_header.h"
#include "shell/tray/menu_texts.h"

namespace quellora {
namespace {

// The expected words are written out here and not taken from menu_texts, so a word changed there
// by accident fails the test.
struct LanguageRow {
  const char* code;
  // Holds the prefix and the words together, so the colon and the spacing between them are
  // compared as well.
  const char* not_connected_line;
  std::array<const char*, 5> phase_words;  // stopped, starting, connected, stopping, error
  const char* update_word;
  // Carries its own trailing space where the language has one, because the label is joined with
  // nothing else in between. The Chinese comma has none.
  const char* list_separator;
  const char* install_label;
  const char* check_label;
  const char* show_label;
  const char* quit_label;
};

// Rows are looked up by code, so their order does not have to follow the UiLanguage numbers. The
// first test walks these rows and not kUiLanguageCodes, so a new language needs a row here to have
// its words checked.
const LanguageRow kRows[] = {
    {"en",
     "Status: Not connected",
     {"Stopped", "Connecting", "Connected", "Stopping", "Needs attention"},
     "Update available",
     ", ",
     "Install Update…",
     "Check for Updates…",
     "Show Quellora",
     "Quit Quellora"},
    {"zh-CN",
     "状态：尚未连接",
     {"已停止", "正在连接", "已连接", "正在停止", "需要处理"},
     "有更新",
     "，",
     "安装更新…",
     "检查更新…",
     "显示 Quellora",
     "退出 Quellora"},
    {"hi",
     "स्थिति: कनेक्ट नहीं है",
     {"रुका हुआ", "कनेक्ट हो रहा है", "कनेक्टेड", "रुक रहा है", "ध्यान आवश्यक"},
     "अपडेट उपलब्ध",
     ", ",
     "अपडेट इंस्टॉल करें…",
     "अपडेट जाँचें…",
     "Quellora दिखाएँ",
     "Quellora से बाहर निकलें"},
    {"es",
     "Estado: Sin conexión",
     {"Detenido", "Conectando", "Conectado", "Deteniendo", "Requiere atención"},
     "Actualización disponible",
     ", ",
     "Instalar actualización…",
     "Buscar actualizaciones…",
     "Mostrar Quellora",
     "Salir de Quellora"},
    {"ar",
     "الحالة: غير متصل",
     {"متوقف", "جارٍ الاتصال", "متصل", "جارٍ الإيقاف", "يتطلب الانتباه"},
     "يتوفر تحديث",
     "، ",
     "تثبيت التحديث…",
     "البحث عن تحديثات…",
     "إظهار Quellora",
     "إنهاء Quellora"},
    {"fr",
     "État : Non connecté",
     {"Arrêté", "Connexion en cours", "Connecté", "Arrêt en cours", "Attention requise"},
     "Mise à jour disponible",
     ", ",
     "Installer la mise à jour…",
     "Rechercher des mises à jour…",
     "Afficher Quellora",
     "Quitter Quellora"},
    {"bn",
     "অবস্থা: সংযুক্ত নয়",
     {"বন্ধ", "সংযোগ হচ্ছে", "সংযুক্ত", "বন্ধ হচ্ছে", "মনোযোগ প্রয়োজন"},
     "আপডেট পাওয়া গেছে",
     ", ",
     "আপডেট ইনস্টল করুন…",
     "আপডেট পরীক্ষা করুন…",
     "Quellora দেখান",
     "Quellora থেকে প্রস্থান"},
    {"pt",
     "Estado: Não ligado",
     {"Parado", "A ligar", "Ligado", "A parar", "Atenção necessária"},
     "Atualização disponível",
     ", ",
     "Instalar atualização…",
     "Procurar atualizações…",
     "Mostrar Quellora",
     "Sair do Quellora"},
    {"id",
     "Status: Belum terhubung",
     {"Berhenti", "Menghubungkan", "Terhubung", "Menghentikan", "Perlu perhatian"},
     "Pembaruan tersedia",
     ", ",
     "Pasang pembaruan…",
     "Periksa pembaruan…",
     "Tampilkan Quellora",
     "Keluar dari Quellora"},
    {"ur",
     "حالت: منسلک نہیں",
     {"رکا ہوا", "رابطہ ہو رہا ہے", "منسلک", "رک رہا ہے", "توجہ درکار"},
     "اپ ڈیٹ دستیاب",
     "، ",
     "اپ ڈیٹ نصب کریں…",
     "اپ ڈیٹس دیکھیں…",
     "Quellora دکھائیں",
     "Quellora بند کریں"},
};

// Must stay in the order of LanguageRow::phase_words: one index picks the phase and its expected
// word.
constexpr RelayPhase kPhases[] = {RelayPhase::stopped, RelayPhase::starting, RelayPhase::connected,
                                  RelayPhase::stopping, RelayPhase::error};

// Searches the code table from the start and returns the position of the match, which is the
// language number the other functions take.
UiLanguage language_of(const char* code) {
  for (UiLanguage i = 0; i < kUiLanguageCount; ++i)
    if (kUiLanguageCodes[i] == code) return i;
  // Marks the test as failed but lets it go on; 0 is a valid language number, so the caller's next
  // table lookup stays in range.
  ADD_FAILURE() << code;
  return 0;
}

// Composes the expected texts from the row's words and compares them with the real functions. Five
// phases, connected or not, with or without an update, make 20 tooltips and 20 labels a language.
TEST(MenuTexts, StatusLineTooltipAndLabelInEveryLanguageAndPhase) {
  for (const LanguageRow& row : kRows) {
    SCOPED_TRACE(row.code);
    const UiLanguage lang = language_of(row.code);
    EXPECT_EQ(not_connected_status_line(lang), row.not_connected_line);
    for (std::size_t p = 0; p < 5; ++p) {
      SCOPED_TRACE(relay_phase_name(kPhases[p]));
      const std::string word = row.phase_words[p];
      // The phase line is the bare word. Only the not connected line has a prefix, such as
      // "Status: " in English.
      EXPECT_EQ(relay_status_line(lang, kPhases[p]), word);
      for (bool connected : {false, true}) {
        // Without a connection the phase does not show at all: even RelayPhase::connected must
        // give the not connected words.
        const std::string shown = connected ? word : std::string(menu_texts(lang).not_connected);
        for (bool update : {false, true}) {
          // The tooltip joins its parts with a middle dot in every language, the label with the
          // language's own separator. In English with an update: "Quellora · Connected · Update
          // available" against "Quellora, Connected, Update available".
          std::string tooltip = "Quellora \u00b7 " + shown;
          std::string label = "Quellora" + std::string(row.list_separator) + shown;
          if (update) {
            tooltip += " \u00b7 " + std::string(row.update_word);
            label += row.list_separator + std::string(row.update_word);
          }
          EXPECT_EQ(tray_tooltip_text(lang, kPhases[p], connected, update), tooltip);
          EXPECT_EQ(build_menu_labels(lang, kPhases[p], connected, update), label);
        }
      }
    }
    // These texts do not depend on phase, connection or update, so one comparison for each
    // language is enough.
    const MenuTexts& t = menu_texts(lang);
    EXPECT_EQ(t.install_update_label, row.install_label);
    EXPECT_EQ(t.check_updates_label, row.check_label);
    EXPECT_EQ(t.show_label, row.show_label);
    EXPECT_EQ(t.quit_label, row.quit_label);
    EXPECT_EQ(t.update_available, row.update_word);
    EXPECT_EQ(t.list_separator, row.list_separator);
  }
}

// The expected values are spelled as code points because look-alikes, such as an ASCII and a
// full-width comma, are hard to tell apart in an editor.
TEST(MenuTexts, SpecialCharactersStandAsWritten) {
  const UiLanguage zh = language_of("zh-CN"), fr = language_of("fr"), ar = language_of("ar"),
                   ur = language_of("ur");
  // Full-width colon without a space; a space before the French colon.
  EXPECT_EQ(menu_texts(zh).status_prefix, "\u72b6\u6001\uff1a");
  EXPECT_EQ(menu_texts(fr).status_prefix, "\u00c9tat : ");
  // Full-width comma for Chinese, Arabic comma and a space for Arabic and Urdu.
  EXPECT_EQ(menu_texts(zh).list_separator, "\uff0c");
  EXPECT_EQ(menu_texts(ar).list_separator, "\u060c ");
  EXPECT_EQ(menu_texts(ur).list_separator, "\u060c ");
  // Every label that ends in an ellipsis ends in the single character U+2026.
  for (UiLanguage lang = 0; lang < kUiLanguageCount; ++lang) {
    const MenuTexts& t = menu_texts(lang);
    // help_label has no column in LanguageRow, so in this file only its ending is checked.
    for (std::string_view label : {t.check_updates_label, t.install_update_label, t.help_label}) {
      EXPECT_TRUE(label.ends_with("\u2026")) << label;
      EXPECT_FALSE(label.ends_with("...")) << label;
    }
    // The name's place differs: it comes first in Hindi and last in English, hence a search and
    // not a test of the start or end.
    EXPECT_NE(t.show_label.find("Quellora"), std::string_view::npos);
    EXPECT_NE(t.quit_label.find("Quellora"), std::string_view::npos);
  }
  // "Connecting", not "Starting": the phase also covers a scheduled automatic restart.
  EXPECT_EQ(relay_status_line(0, RelayPhase::starting), "Connecting");
}

TEST(MenuTexts, AgentTitlesUseDisplayNamesAndTheCheckingWordWithoutARecord) {
  EXPECT_EQ(agent_display_name(AgentProvider::mcode), "MiniMax Code");
  EXPECT_EQ(agent_display_name(AgentProvider::kimi), "Kimi Code");
  EXPECT_EQ(agent_status_word(0, nullptr), "Checking");
  // The word is looked up through a pointer, where null stands for no record, so each readiness
  // needs a variable whose address can be passed.
  const AgentReadiness broken = AgentReadiness::broken;
  EXPECT_EQ(agent_status_word(language_of("fr"), &broken), "R\u00e9paration requise");
  const AgentReadiness ready = AgentReadiness::ready;
  EXPECT_EQ(agent_status_word(language_of("zh-CN"), &ready), "\u53ef\u7528");
}

// Looks for empty texts in every language, then checks the composed lines in English, where each
// is the title, the mode and the state joined by middle dots.
TEST(KeepAwakeTexts, EveryLanguageHasItsTextsAndTheStatusLineComposes) {
  for (UiLanguage lang = 0; lang < kUiLanguageCount; ++lang) {
    const Copy& c = keep_awake_texts(lang);
    EXPECT_FALSE(c.keepAwakeTitle.empty());
    EXPECT_FALSE(c.keepAwakeSaveError.empty());
  }
  const Copy& en = keep_awake_texts(0);
  struct Case {
    KeepAwakeStatus status;
    const char* line;
    StatusImageKind kind;
  };
  // A default status has mode off, is not active and has no error; the ones below set only what
  // differs from it.
  KeepAwakeStatus off;
  KeepAwakeStatus waiting;
  // The mode is chosen but active stays false, which reads as waiting for power and gives an
  // orange dot.
  waiting.mode = KeepAwakeMode::ac_power;
  KeepAwakeStatus on;
  on.mode = KeepAwakeMode::always;
  on.active = true;
  // Copied from on, so active is still true. The row shows that an error wins over it: "Needs
  // attention" for "On", and orange for green.
  KeepAwakeStatus attention = on;
  attention.error = true;
  const Case cases[] = {
      {off, "Keep computer awake \u00b7 Off \u00b7 Off", StatusImageKind::gray},
      {waiting, "Keep computer awake \u00b7 Plugged in \u00b7 Waiting for external power",
       StatusImageKind::orange},
      {on, "Keep computer awake \u00b7 Always \u00b7 On", StatusImageKind::green},
      {attention, "Keep computer awake \u00b7 Always \u00b7 Needs attention",
       StatusImageKind::orange},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_pair_text(en, c.status), c.line);
    // The dot function returns the line along with its colour, so the pair is compared whole and
    // the line has to equal the one from status_pair_text.
    EXPECT_EQ(status_dot_kind(0, c.status), std::make_pair(std::string(c.line), c.kind));
  }
  EXPECT_EQ(keep_awake_texts(language_of("fr")).keepAwakeTitle,
            "Maintenir l\u2019ordinateur \u00e9veill\u00e9");
}

// Starts from a copy the reader accepts and breaks one thing at a time, so each refusal has a
// single cause.
TEST(KeepAwakeTexts, ReaderRefusesBrokenTranslations) {
  std::string one = R"({"keepAwakeTitle":"a","powerEnabled":"a","powerDisabled":"a",
    "powerAttention":"a","keepAwakeWaiting":"a","preventLockMenuTitle":"a",
    "preventLockUnavailable":"a","preventLockStopping":"a","keepAwakeOff":"a","keepAwakeAc":"a",
    "keepAwakeAlways":"a","keepAwakeError":"a","keepAwakeSaveError":"a","keepAwakeHelp":"x"})";
  // Puts the same copy under every language code, so a change to that copy reaches all the
  // languages.
  auto all = [&](const std::string& copy) {
    std::string out = "{";
    for (std::string_view code : kUiLanguageCodes)
      out += "\"" + std::string(code) + "\":" + copy + ",";
    // Each entry ends in a comma; overwriting the last one with the brace keeps the document valid
    // JSON.
    out.back() = '}';
    return out;
  };
  // The unbroken document has to pass first, or the refusals below would prove nothing.
  EXPECT_TRUE(read_wake_translations(all(one)).ok());
  std::string repeated = one;
  // Position 1 is just behind the opening brace, so powerEnabled now stands twice, with "b" and
  // then "a". Many JSON parsers quietly keep one of the two; here it has to be an error.
  repeated.insert(1, R"("powerEnabled":"b",)");
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = one;
    // The searched text must occur in one exactly as written: if find returned npos, replace would
    // throw std::out_of_range.
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const std::string missing = replaced(R"("keepAwakeError":"a",)", "");
  const std::string not_text = replaced(R"("keepAwakeAc":"a")", R"("keepAwakeAc":1)");
  // The last two are a complete document followed by stray text, and an object without a single
  // language.
  for (const std::string& bad :
       {all(repeated), all(missing), all(not_text), all(one) + " x", std::string("{}")})
    EXPECT_FALSE(read_wake_translations(bad).ok()) << bad.substr(0, 80);
}

}  // namespace
}  // namespace quellora
