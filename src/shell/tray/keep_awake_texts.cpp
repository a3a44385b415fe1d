/*
 * Turns a translations text compiled into the program into one Copy per language and hands out
 * references to them. The first call of keep_awake_texts reads the whole text through
 * read_wake_translations and keeps the result in a static; later calls do only a map lookup. The
 * reading is strict and reports what is wrong as an Error, and keep_awake_texts is the place that
 * turns such an error into the end of the process. kFields ties the JSON names to the members of
 * Copy, so the text, the table and the struct have to change together.
 */
#include "shell/tray/keep_awake_texts.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace quellora {

// Keyed by language code such as "zh-CN". The transparent std::less<> lets find_copy search with a
// string_view without building a std::string first. Map nodes do not move, so a pointer to a Copy
// holds for as long as the map lives.
struct WakeTranslations {
  std::map<std::string, Copy, std::less<>> by_code;
};

namespace {

// The order of the languages does not matter here, because they are found by code and not by
// position. A new text needs a member in Copy, a row in kFields and an entry under each language;
// if one language lacks it, the first call of keep_awake_texts aborts.
constexpr std::string_view kWakeTranslations = R"json({
  "zh-CN": {
    "keepAwakeTitle": "保持唤醒",
    "powerEnabled": "已开启",
    "powerDisabled": "未开启",
    "powerAttention": "需检查",
    "keepAwakeWaiting": "等待接通电源",
    "preventLockMenuTitle": "保持唤醒时，不自动锁屏",
    "preventLockUnavailable": "保持唤醒时，不自动锁屏（未生效）",
    "preventLockStopping": "保持唤醒时，不自动锁屏（关闭未完成）",
    "keepAwakeOff": "关闭",
    "keepAwakeAc": "仅插电",
    "keepAwakeAlways": "始终",
    "keepAwakeError": "暂时无法确认唤醒状态，请重试。",
    "keepAwakeSaveError": "设置未保存，原有设置未改变。请重试。"
  },
  "en": {
    "keepAwakeTitle": "Keep computer awake",
    "powerEnabled": "On",
    "powerDisabled": "Off",
    "powerAttention": "Needs attention",
    "keepAwakeWaiting": "Waiting for external power",
    "preventLockMenuTitle": "Prevent automatic lock while keeping awake",
    "preventLockUnavailable": "Prevent automatic lock while keeping awake (inactive)",
    "preventLockStopping": "Prevent automatic lock while keeping awake (could not turn off)",
    "keepAwakeOff": "Off",
    "keepAwakeAc": "Plugged in",
    "keepAwakeAlways": "Always",
    "keepAwakeError": "Wake status could not be confirmed. Please retry.",
    "keepAwakeSaveError": "Not saved. Your previous setting is unchanged. Please retry."
  },
  "hi": {
    "keepAwakeTitle": "कंप्यूटर को जागृत रखें",
    "powerEnabled": "चालू",
    "powerDisabled": "बंद",
    "powerAttention": "जाँच आवश्यक",
    "keepAwakeWaiting": "बाहरी बिजली की प्रतीक्षा में",
    "preventLockMenuTitle": "जागृत रखते समय ऑटो लॉक रोकें",
    "preventLockUnavailable": "जागृत रखते समय ऑटो लॉक रोकें (निष्क्रिय)",
    "preventLockStopping": "जागृत रखते समय ऑटो लॉक रोकें (बंद नहीं हो सका)",
    "keepAwakeOff": "बंद",
    "keepAwakeAc": "बिजली पर",
    "keepAwakeAlways": "हमेशा",
    "keepAwakeError": "जागृत स्थिति की पुष्टि नहीं हो सकी। फिर प्रयास करें।",
    "keepAwakeSaveError": "सेटिंग सहेजी नहीं गई। पिछली सेटिंग नहीं बदली। फिर प्रयास करें।"
  },
  "es": {
    "keepAwakeTitle": "Mantener el ordenador despierto",
    "powerEnabled": "Activado",
    "powerDisabled": "Desactivado",
    "powerAttention": "Requiere revisión",
    "keepAwakeWaiting": "Esperando alimentación externa",
    "preventLockMenuTitle": "Evitar bloqueo automático al mantener despierto",
    "preventLockUnavailable": "Evitar bloqueo automático al mantener despierto (inactivo)",
    "preventLockStopping": "Evitar bloqueo automático al mantener despierto (no se pudo desactivar)",
    "keepAwakeOff": "Desactivado",
    "keepAwakeAc": "Enchufado",
    "keepAwakeAlways": "Siempre",
    "keepAwakeError": "No se pudo confirmar el estado. Inténtalo de nuevo.",
    "keepAwakeSaveError": "No se guardó. La configuración anterior no cambió. Inténtalo de nuevo."
  },
  "ar": {
    "keepAwakeTitle": "إبقاء الكمبيوتر مستيقظًا",
    "powerEnabled": "مفعّل",
    "powerDisabled": "غير مفعّل",
    "powerAttention": "يحتاج إلى مراجعة",
    "keepAwakeWaiting": "بانتظار مصدر طاقة خارجي",
    "preventLockMenuTitle": "منع القفل التلقائي أثناء إبقاء الكمبيوتر مستيقظًا",
    "preventLockUnavailable": "منع القفل التلقائي أثناء إبقاء الكمبيوتر مستيقظًا (غير نشط)",
    "preventLockStopping": "منع القفل التلقائي أثناء إبقاء الكمبيوتر مستيقظًا (تعذر الإيقاف)",
    "keepAwakeOff": "إيقاف",
    "keepAwakeAc": "بالكهرباء",
    "keepAwakeAlways": "دائمًا",
    "keepAwakeError": "تعذر تأكيد حالة الاستيقاظ. حاول مجددًا.",
    "keepAwakeSaveError": "لم يُحفظ. لم يتغير الإعداد السابق. حاول مجددًا."
  },
  "fr": {
    "keepAwakeTitle": "Maintenir l’ordinateur éveillé",
    "powerEnabled": "Activé",
    "powerDisabled": "Désactivé",
    "powerAttention": "À vérifier",
    "keepAwakeWaiting": "En attente d’alimentation externe",
    "preventLockMenuTitle": "Empêcher le verrouillage automatique pendant l’éveil",
    "preventLockUnavailable": "Empêcher le verrouillage automatique pendant l’éveil (inactif)",
    "preventLockStopping": "Empêcher le verrouillage automatique pendant l’éveil (arrêt incomplet)",
    "keepAwakeOff": "Désactivé",
    "keepAwakeAc": "Sur secteur",
    "keepAwakeAlways": "Toujours",
    "keepAwakeError": "Impossible de confirmer l’état. Réessayez.",
    "keepAwakeSaveError": "Non enregistré. Le réglage précédent reste inchangé. Réessayez."
  },
  "bn": {
    "keepAwakeTitle": "কম্পিউটার জাগ্রত রাখুন",
    "powerEnabled": "চালু",
    "powerDisabled": "বন্ধ",
    "powerAttention": "পরীক্ষা প্রয়োজন",
    "keepAwakeWaiting": "বাহ্যিক বিদ্যুতের অপেক্ষায়",
    "preventLockMenuTitle": "জাগ্রত রাখার সময় স্বয়ংক্রিয় লক বন্ধ রাখুন",
    "preventLockUnavailable": "জাগ্রত রাখার সময় স্বয়ংক্রিয় লক বন্ধ রাখুন (নিষ্ক্রিয়)",
    "preventLockStopping": "জাগ্রত রাখার সময় স্বয়ংক্রিয় লক বন্ধ রাখুন (বন্ধ করা যায়নি)",
    "keepAwakeOff": "বন্ধ",
    "keepAwakeAc": "বিদ্যুতে",
    "keepAwakeAlways": "সবসময়",
    "keepAwakeError": "জাগ্রত থাকার অবস্থা নিশ্চিত করা যায়নি। আবার চেষ্টা করুন।",
    "keepAwakeSaveError": "সংরক্ষিত হয়নি। আগের সেটিং অপরিবর্তিত। আবার চেষ্টা করুন।"
  },
  "pt": {
    "keepAwakeTitle": "Manter o computador ativo",
    "powerEnabled": "Ativado",
    "powerDisabled": "Desativado",
    "powerAttention": "Requer verificação",
    "keepAwakeWaiting": "A aguardar alimentação externa",
    "preventLockMenuTitle": "Evitar bloqueio automático enquanto ativo",
    "preventLockUnavailable": "Evitar bloqueio automático enquanto ativo (inativo)",
    "preventLockStopping": "Evitar bloqueio automático enquanto ativo (não foi possível desativar)",
    "keepAwakeOff": "Desativado",
    "keepAwakeAc": "Na corrente",
    "keepAwakeAlways": "Sempre",
    "keepAwakeError": "Não foi possível confirmar o estado. Tente novamente.",
    "keepAwakeSaveError": "Não guardado. A definição anterior não mudou. Tente novamente."
  },
  "id": {
    "keepAwakeTitle": "Jaga komputer tetap aktif",
    "powerEnabled": "Aktif",
    "powerDisabled": "Nonaktif",
    "powerAttention": "Perlu diperiksa",
    "keepAwakeWaiting": "Menunggu daya eksternal",
    "preventLockMenuTitle": "Cegah kunci otomatis saat tetap aktif",
    "preventLockUnavailable": "Cegah kunci otomatis saat tetap aktif (tidak aktif)",
    "preventLockStopping": "Cegah kunci otomatis saat tetap aktif (belum berhasil dimatikan)",
    "keepAwakeOff": "Nonaktif",
    "keepAwakeAc": "Daya listrik",
    "keepAwakeAlways": "Selalu",
    "keepAwakeError": "Status aktif tidak dapat dipastikan. Coba lagi.",
    "keepAwakeSaveError": "Tidak tersimpan. Pengaturan sebelumnya tidak berubah. Coba lagi."
  },
  "ur": {
    "keepAwakeTitle": "کمپیوٹر کو بیدار رکھیں",
    "powerEnabled": "فعال",
    "powerDisabled": "غیر فعال",
    "powerAttention": "جانچ ضروری",
    "keepAwakeWaiting": "بیرونی بجلی کا انتظار",
    "preventLockMenuTitle": "بیدار رکھتے وقت خودکار لاک روکیں",
    "preventLockUnavailable": "بیدار رکھتے وقت خودکار لاک روکیں (غیر فعال)",
    "preventLockStopping": "بیدار رکھتے وقت خودکار لاک روکیں (بند نہیں ہو سکا)",
    "keepAwakeOff": "بند",
    "keepAwakeAc": "بجلی پر",
    "keepAwakeAlways": "ہمیشہ",
    "keepAwakeError": "بیداری کی حالت کی تصدیق نہیں ہو سکی۔ دوبارہ کوشش کریں۔",
    "keepAwakeSaveError": "محفوظ نہیں ہوا۔ پچھلی ترتیب تبدیل نہیں ہوئی۔ دوبارہ کوشش کریں۔"
  }
})json";

// Pairs a JSON name with a pointer to member, so one loop can check and fill the texts instead of
// a block of code per field.
struct Field {
  const char* name;
  std::string Copy::*member;
};

// The list of what a language must supply. A member of Copy without a row here would stay an empty
// string and raise no error, since the reader looks only at these names.
constexpr Field kFields[] = {
    {"keepAwakeTitle", &Copy::keepAwakeTitle},
    {"powerEnabled", &Copy::powerEnabled},
    {"powerDisabled", &Copy::powerDisabled},
    {"powerAttention", &Copy::powerAttention},
    {"keepAwakeWaiting", &Copy::keepAwakeWaiting},
    {"preventLockMenuTitle", &Copy::preventLockMenuTitle},
    {"preventLockUnavailable", &Copy::preventLockUnavailable},
    {"preventLockStopping", &Copy::preventLockStopping},
    {"keepAwakeOff", &Copy::keepAwakeOff},
    {"keepAwakeAc", &Copy::keepAwakeAc},
    {"keepAwakeAlways", &Copy::keepAwakeAlways},
    {"keepAwakeError", &Copy::keepAwakeError},
    {"keepAwakeSaveError", &Copy::keepAwakeSaveError},
};

}  // namespace

// Works in three passes: parse while watching for repeated names, copy the required texts of each
// language, then check that the interface languages are all there. The first problem ends the read
// with an Error, so a half-filled map is never returned. Languages and fields beyond the required
// ones do not make it fail.
Result<std::shared_ptr<const WakeTranslations>> read_wake_translations(std::string_view json) {
  // A repeated member would silently keep one of the two texts; refuse it instead.
  bool repeated = false;
  // A stack with one set of names for each object that is open at the moment. "keepAwakeTitle"
  // under "en" and again under "fr" lands in two different sets and is fine; twice under "en" hits
  // the same set and counts as repeated.
  std::vector<std::set<std::string>> seen;
  auto check = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    // Each object opens its own set and drops it when it closes, so the names of a finished
    // language cannot clash with those of the next one, and the language codes themselves are
    // compared in the outermost set.
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end && !seen.empty()) seen.pop_back();
    // The insert reports false when the name is already in the set. This has to happen during
    // parsing, because the finished document holds a single value per name and no longer shows
    // that there were two.
    if (event == E::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    (void)depth;
    // Returning true keeps the value; false would tell the parser to drop it. A repetition is
    // therefore only noted here and judged after the parse.
    return true;
  };
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value,
  // which the next check turns into an Error.
  nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), check, false);
  // The object test also refuses well-formed JSON of another shape, such as an array, before the
  // loop below treats the members as languages.
  if (doc.is_discarded() || repeated || !doc.is_object())
    return Error{"wake translations do not read"};
  auto map = std::make_shared<WakeTranslations>();
  for (auto& [code, fields] : doc.items()) {
    if (!fields.is_object()) return Error{"wake translations: language is not an object"};
    Copy copy;
    // Both absence and a wrong type are caught before get, which would throw on a number or null.
    // The error carries the name of the field but not the language it was missing from.
    for (const Field& f : kFields) {
      auto it = fields.find(f.name);
      if (it == fields.end() || !it->is_string())
        return Error{std::string("wake translations: missing text ") + f.name};
      copy.*(f.member) = it->get<std::string>();
    }
    // The codes are unique by now, as repeated names were refused above, so emplace cannot quietly
    // skip an entry. The copy is moved from and must not be used afterwards.
    map->by_code.emplace(code, std::move(copy));
  }
  // This check is what lets keep_awake_texts use its lookup result without testing for null. A
  // code added to kUiLanguageCodes without a translation fails here rather than when a user picks
  // that language.
  for (std::string_view code : kUiLanguageCodes)
    if (find_copy(*map, code) == nullptr) return Error{"wake translations: missing language"};
  return std::shared_ptr<const WakeTranslations>(std::move(map));
}

// Matches the code exactly, so "EN" does not find "en". The result points into the map and is null
// for an unknown code; the caller must keep the map alive while using it.
const Copy* find_copy(const WakeTranslations& map, std::string_view code) {
  auto it = map.by_code.find(code);
  return it == map.by_code.end() ? nullptr : &it->second;
}

const Copy& keep_awake_texts(UiLanguage language) {
  // A function-local static is initialised once, even when several threads arrive together: the
  // others wait until the read is done. The map is const from then on, so lookups need no lock,
  // and the returned references hold until the statics are destroyed at exit.
  static const std::shared_ptr<const WakeTranslations> map = [] {
    auto read = read_wake_translations(kWakeTranslations);
    if (!read.ok()) {
      std::fputs("bundled wake translations must be valid\n", stderr);
      std::abort();
    }
    return read.value();
  }();
  // An index at or past kUiLanguageCount falls back to English instead of reading beyond the code
  // table. Whichever code is chosen, the reader has already made sure that it is in the map.
  const Copy* copy = find_copy(
      *map, kUiLanguageCodes[language < kUiLanguageCount ? language : kUiLanguageEnglish]);
  return *copy;
}

}  // namespace quellora
