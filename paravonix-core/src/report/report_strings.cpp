/*
 * Picks the table of report labels for a requested locale tag. A tag is trimmed of Unicode white
 * space, replaced by the LC_ALL or LANG value when it is blank or "auto", and then reduced to one
 * of a fixed set of locale names. The last step maps that name to a constant table, with English
 * as the fallback for anything unrecognised. The tables and names are constants with static
 * storage, so the returned references and views stay valid for the whole run and nothing is shared
 * or changed between calls.
 */
#include "paravonix/core/report_strings.hpp"

#include <cstdlib>
#include <string>

#include "paravonix/core/encoding.hpp"

namespace paravonix::core {
namespace {

// Entries are matched to the fields by position, here and in the other tables, so a label added,
// removed or moved must change at the same place in every language. The first entry is a language
// tag and the second the text direction. Some labels look alike but fill separate fields: the
// combined "Diff / Newer" stands beside "Diff", "Left Newer" and "Right Newer", and the table
// report title appears twice in a row.
constexpr ReportStrings kenUS{
    "en",
    "ltr",
    "Paravonix Text Compare Report",
    "Same",
    "Modified",
    "Left Only",
    "Right Only",
    "Hunks",
    "Paravonix Folder Compare Report",
    "Left",
    "Right",
    "Diff / Newer",
    "Renamed / Moved",
    "Path",
    "Left Size",
    "Status",
    "Right Size",
    "Diff",
    "Left Newer",
    "Right Newer",
    "Error",
    "Paravonix Table Compare Report",
    "Paravonix Table Compare Report",
    "Total Rows",
    "cells",
    "Paravonix Git Diff Report",
    "Paravonix Git Branch / Commit Report",
    "Repository",
    "Left Ref",
    "Right Ref",
    "Changed Files",
    "Added",
    "Deleted",
    "Renamed",
    "Type Changed",
    "Line Changes",
    "Generated",
    "Commits",
    "Commit Message",
    "Author",
    "Date",
};
constexpr ReportStrings kzhCN{
    "zh-CN",
    "ltr",
    "Paravonix 文本对比报告",
    "相同",
    "修改",
    "仅左侧",
    "仅右侧",
    "差异块",
    "Paravonix 文件夹对比报告",
    "左侧",
    "右侧",
    "差异/较新",
    "重命名/移动",
    "路径",
    "左侧大小",
    "状态",
    "右侧大小",
    "差异",
    "左侧较新",
    "右侧较新",
    "错误",
    "Paravonix 表格对比报告",
    "Paravonix 表格对比报告",
    "总行数",
    "单元格",
    "Paravonix Git 差异报告",
    "Paravonix Git 分支/提交对比报告",
    "仓库",
    "左侧引用",
    "右侧引用",
    "变更文件",
    "新增",
    "删除",
    "重命名",
    "类型变更",
    "行变更",
    "生成时间",
    "提交记录",
    "提交信息",
    "作者",
    "时间",
};
// The language tag here names the script, "zh-Hant", while the lookup name for this table is
// "zh-TW". The two are not interchangeable: report_strings_for_locale compares against the lookup
// name, not this entry.
constexpr ReportStrings kzhTW{
    "zh-Hant",
    "ltr",
    "Paravonix 文字比對報告",
    "相同",
    "修改",
    "僅左側",
    "僅右側",
    "差異區塊",
    "Paravonix 資料夾比對報告",
    "左側",
    "右側",
    "差異/較新",
    "重新命名/移動",
    "路徑",
    "左側大小",
    "狀態",
    "右側大小",
    "差異",
    "左側較新",
    "右側較新",
    "錯誤",
    "Paravonix 表格比對報告",
    "Paravonix 表格比對報告",
    "總列數",
    "儲存格",
    "Paravonix Git 差異報告",
    "Paravonix Git 分支/提交比對報告",
    "儲存庫",
    "左側參照",
    "右側參照",
    "變更檔案",
    "新增",
    "刪除",
    "重新命名",
    "類型變更",
    "行變更",
    "產生時間",
    "提交紀錄",
    "提交訊息",
    "作者",
    "時間",
};
constexpr ReportStrings khiIN{
    "hi",
    "ltr",
    "Paravonix टेक्स्ट तुलना रिपोर्ट",
    "समान",
    "संशोधित",
    "केवल बाएँ",
    "केवल दाएँ",
    "अंतर खंड",
    "Paravonix फ़ोल्डर तुलना रिपोर्ट",
    "बाएँ",
    "दाएँ",
    "भिन्न / नया",
    "नाम बदला / स्थानांतरित",
    "पथ",
    "बायाँ आकार",
    "स्थिति",
    "दायाँ आकार",
    "भिन्न",
    "बायाँ नया",
    "दायाँ नया",
    "त्रुटि",
    "Paravonix तालिका तुलना रिपोर्ट",
    "Paravonix तालिका तुलना रिपोर्ट",
    "कुल पंक्तियाँ",
    "सेल",
    "Paravonix Git अंतर रिपोर्ट",
    "Paravonix Git शाखा/कमिट तुलना रिपोर्ट",
    "रिपॉज़िटरी",
    "बायाँ संदर्भ",
    "दायाँ संदर्भ",
    "परिवर्तित फ़ाइलें",
    "जोड़ा गया",
    "हटाया गया",
    "नाम बदला",
    "प्रकार बदला",
    "पंक्ति परिवर्तन",
    "निर्मित समय",
    "कमिट इतिहास",
    "कमिट संदेश",
    "लेखक",
    "तिथि",
};
constexpr ReportStrings kesES{
    "es",
    "ltr",
    "Informe de comparación de texto — Paravonix",
    "Igual",
    "Modificado",
    "Solo izquierda",
    "Solo derecha",
    "Bloques",
    "Informe de comparación de carpetas — Paravonix",
    "Izquierda",
    "Derecha",
    "Diferente / Más reciente",
    "Renombrado / Movido",
    "Ruta",
    "Tamaño izq.",
    "Estado",
    "Tamaño der.",
    "Diferente",
    "Izq. más reciente",
    "Der. más reciente",
    "Error",
    "Informe de comparación de tablas — Paravonix",
    "Informe de comparación de tablas — Paravonix",
    "Filas totales",
    "celdas",
    "Informe Git Diff — Paravonix",
    "Informe de comparación Git — Paravonix",
    "Repositorio",
    "Ref. izquierda",
    "Ref. derecha",
    "Archivos modificados",
    "Añadido",
    "Eliminado",
    "Renombrado",
    "Tipo cambiado",
    "Cambios de línea",
    "Generado",
    "Commits",
    "Mensaje",
    "Autor",
    "Fecha",
};
// The one table whose direction is "rtl". Left and right in its labels are still translated
// literally, so "اليسار" labels the left side.
constexpr ReportStrings karSA{
    "ar",
    "rtl",
    "تقرير مقارنة النصوص — Paravonix",
    "متطابق",
    "معدّل",
    "اليسار فقط",
    "اليمين فقط",
    "كتل الاختلاف",
    "تقرير مقارنة المجلدات — Paravonix",
    "اليسار",
    "اليمين",
    "مختلف / أحدث",
    "أعيدت تسميته / منقول",
    "المسار",
    "حجم اليسار",
    "الحالة",
    "حجم اليمين",
    "مختلف",
    "اليسار أحدث",
    "اليمين أحدث",
    "خطأ",
    "تقرير مقارنة الجداول — Paravonix",
    "تقرير مقارنة الجداول — Paravonix",
    "إجمالي الصفوف",
    "خلايا",
    "تقرير فروقات Git — Paravonix",
    "تقرير مقارنة Git — Paravonix",
    "المستودع",
    "المرجع الأيسر",
    "المرجع الأيمن",
    "الملفات المتغيرة",
    "مضاف",
    "محذوف",
    "أعيدت تسميته",
    "تغيّر النوع",
    "تغييرات الأسطر",
    "وقت الإنشاء",
    "الالتزامات",
    "رسالة الالتزام",
    "المؤلف",
    "التاريخ",
};
constexpr ReportStrings kfrFR{
    "fr",
    "ltr",
    "Rapport de comparaison de texte — Paravonix",
    "Identique",
    "Modifié",
    "Gauche seul",
    "Droite seul",
    "Blocs",
    "Rapport de comparaison de dossiers — Paravonix",
    "Gauche",
    "Droite",
    "Différent / Plus récent",
    "Renommé / Déplacé",
    "Chemin",
    "Taille gauche",
    "Statut",
    "Taille droite",
    "Différent",
    "Gauche plus récent",
    "Droite plus récent",
    "Erreur",
    "Rapport de comparaison de tableaux — Paravonix",
    "Rapport de comparaison de tableaux — Paravonix",
    "Total lignes",
    "cellules",
    "Rapport Git Diff — Paravonix",
    "Rapport de comparaison Git — Paravonix",
    "Dépôt",
    "Réf. gauche",
    "Réf. droite",
    "Fichiers modifiés",
    "Ajouté",
    "Supprimé",
    "Renommé",
    "Type modifié",
    "Lignes modifiées",
    "Généré le",
    "Commits",
    "Message",
    "Auteur",
    "Date",
};
constexpr ReportStrings kbnBD{
    "bn",
    "ltr",
    "Paravonix টেক্সট তুলনা প্রতিবেদন",
    "অভিন্ন",
    "পরিবর্তিত",
    "শুধু বাম",
    "শুধু ডান",
    "পার্থক্য অংশ",
    "Paravonix ফোল্ডার তুলনা প্রতিবেদন",
    "বাম",
    "ডান",
    "ভিন্ন / নতুন",
    "পুনঃনামকরণ / সরানো",
    "পথ",
    "বাম আকার",
    "অবস্থা",
    "ডান আকার",
    "ভিন্ন",
    "বাম নতুন",
    "ডান নতুন",
    "ত্রুটি",
    "Paravonix টেবিল তুলনা প্রতিবেদন",
    "Paravonix টেবিল তুলনা প্রতিবেদন",
    "মোট সারি",
    "সেল",
    "Paravonix Git পার্থক্য প্রতিবেদন",
    "Paravonix Git শাখা/কমিট তুলনা প্রতিবেদন",
    "রিপোজিটরি",
    "বাম রেফ",
    "ডান রেফ",
    "পরিবর্তিত ফাইল",
    "যোগ",
    "মুছে ফেলা",
    "পুনঃনামকরণ",
    "ধরন পরিবর্তন",
    "লাইন পরিবর্তন",
    "তৈরির সময়",
    "কমিট তালিকা",
    "কমিট বার্তা",
    "লেখক",
    "তারিখ",
};
constexpr ReportStrings kptBR{
    "pt-BR",
    "ltr",
    "Relatório de comparação de texto — Paravonix",
    "Igual",
    "Modificado",
    "Somente esquerda",
    "Somente direita",
    "Blocos",
    "Relatório de comparação de pastas — Paravonix",
    "Esquerda",
    "Direita",
    "Diferente / Mais recente",
    "Renomeado / Movido",
    "Caminho",
    "Tam. esq.",
    "Status",
    "Tam. dir.",
    "Diferente",
    "Esq. mais recente",
    "Dir. mais recente",
    "Erro",
    "Relatório de comparação de tabelas — Paravonix",
    "Relatório de comparação de tabelas — Paravonix",
    "Total de linhas",
    "células",
    "Relatório Git Diff — Paravonix",
    "Relatório de comparação Git — Paravonix",
    "Repositório",
    "Ref. esquerda",
    "Ref. direita",
    "Arquivos alterados",
    "Adicionado",
    "Excluído",
    "Renomeado",
    "Tipo alterado",
    "Alterações de linha",
    "Gerado em",
    "Commits",
    "Mensagem",
    "Autor",
    "Data",
};
constexpr ReportStrings kruRU{
    "ru",
    "ltr",
    "Отчёт сравнения текста — Paravonix",
    "Совпадают",
    "Изменено",
    "Только слева",
    "Только справа",
    "Блоки",
    "Отчёт сравнения папок — Paravonix",
    "Слева",
    "Справа",
    "Различаются / Новее",
    "Переименовано / Перемещено",
    "Путь",
    "Размер слева",
    "Статус",
    "Размер справа",
    "Отличается",
    "Слева новее",
    "Справа новее",
    "Ошибка",
    "Отчёт сравнения таблиц — Paravonix",
    "Отчёт сравнения таблиц — Paravonix",
    "Всего строк",
    "ячеек",
    "Отчёт Git Diff — Paravonix",
    "Отчёт сравнения Git — Paravonix",
    "Репозиторий",
    "Левая ссылка",
    "Правая ссылка",
    "Изменённые файлы",
    "Добавлен",
    "Удалён",
    "Переименован",
    "Тип изменён",
    "Изменения строк",
    "Создано",
    "Коммиты",
    "Сообщение",
    "Автор",
    "Дата",
};
constexpr ReportStrings kidID{
    "id",
    "ltr",
    "Laporan Perbandingan Teks — Paravonix",
    "Sama",
    "Diubah",
    "Hanya Kiri",
    "Hanya Kanan",
    "Blok Diff",
    "Laporan Perbandingan Folder — Paravonix",
    "Kiri",
    "Kanan",
    "Berbeda / Lebih Baru",
    "Diganti Nama / Dipindahkan",
    "Jalur",
    "Ukuran Kiri",
    "Status",
    "Ukuran Kanan",
    "Berbeda",
    "Kiri Lebih Baru",
    "Kanan Lebih Baru",
    "Galat",
    "Laporan Perbandingan Tabel — Paravonix",
    "Laporan Perbandingan Tabel — Paravonix",
    "Total Baris",
    "sel",
    "Laporan Git Diff — Paravonix",
    "Laporan Perbandingan Git — Paravonix",
    "Repositori",
    "Ref Kiri",
    "Ref Kanan",
    "File Berubah",
    "Ditambahkan",
    "Dihapus",
    "Diganti Nama",
    "Tipe Berubah",
    "Perubahan Baris",
    "Dibuat pada",
    "Commit",
    "Pesan",
    "Penulis",
    "Tanggal",
};

// Covers the code points with the Unicode White_Space property, including the no-break space 0xA0
// and the ideographic space 0x3000. Zero-width characters such as 0x200B are not in that set, so
// trimming leaves them in place.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at `i`; -1 when the bytes there are not well-formed UTF-8.
int utf8_length_at(std::string_view s, std::size_t i, char32_t& cp) {
  // The caller must pass an index below s.size(), as this byte is read without a check. On success
  // the return value is the number of bytes to step over; on -1, cp may hold a partial value and
  // must be ignored.
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the sequence length. A continuation byte, 0x80 to 0xBF,
  // fits none of the patterns and yields -1.
  int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : -1;
  // The sign test has to come first, since adding a negative n to the unsigned index would not
  // give a meaningful bound. The second test rejects a sequence cut off by the end of the text,
  // which keeps the loop below in range.
  if (n < 0 || i + n > s.size()) return -1;
  // Strips the length marker and keeps the payload bits. For the bytes E3 80 80 this starts at
  // 0x3, and the two continuation bytes, six bits each, take it to 0xC0 and then 0x3000.
  cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  return n;
}

// Returns a view into the caller's bytes, so the result must not outlive the text behind s. Input
// made up of white space alone gives an empty view, because begin reaches the end and the second
// loop never runs.
std::string_view trim_unicode(std::string_view s) {
  // Leading side: walk forward over white space.
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp = 0;
    const int n = utf8_length_at(s, begin, cp);
    if (n < 0 || !is_white_space(cp)) break;
    begin += n;
  }
  // Trailing side: find the end of the last code point that is not white space.
  std::size_t end = begin;
  // Scans forward because code points vary in length and are decoded from their first byte. For "
  // a b " begin is 1, end moves to 2 after "a" and to 4 after "b", and the last space leaves it
  // there, so the result is "a b".
  for (std::size_t i = begin; i < s.size();) {
    char32_t cp = 0;
    const int n = utf8_length_at(s, i, cp);
    // An undecodable byte counts as content: it is kept, and stepping a single byte lets the scan
    // pick up again at the next valid character.
    if (n < 0) {
      ++i;
      end = i;
      continue;
    }
    i += n;
    if (!is_white_space(cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

// substr shortens the count when s is shorter than p, so a short s simply compares unequal instead
// of reading past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Ignores ASCII case, so "AUTO" matches too, but not surrounding white space; the caller trims
// first. The length test keeps the indexing below in range.
bool is_auto(std::string_view s) {
  if (s.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "auto"[i]) return false;
  }
  return true;
}

}  // namespace

// Works on a lowercased copy with "_" turned into "-", so "zh_TW.UTF-8" is compared as
// "zh-tw.utf-8". Matching is mostly by prefix, which lets encoding suffixes and other regions
// through: "es_MX.UTF-8" gives "es-ES". The views returned point at string literals, not at the
// local copy, so they remain valid after the return.
std::string_view normalize_locale_tag(std::string_view tag) {
  std::string t(trim_unicode(tag));
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  // Traditional Chinese is tested before Simplified, so a tag such as "zh-CN-Hant" follows its
  // script and gives "zh-TW". Script names are searched for anywhere in the tag because they may
  // follow the language or a region.
  if (starts_with(t, "zh-tw") || starts_with(t, "zh-hk") || starts_with(t, "zh-mo") ||
      t.find("hant") != std::string::npos)
    return "zh-TW";
  // Plain "zh" is compared as a whole, not as a prefix, and counts as Simplified.
  if (t == "zh" || starts_with(t, "zh-cn") || starts_with(t, "zh-sg") || t.find("hans") != std::string::npos)
    return "zh-CN";
  if (starts_with(t, "hi")) return "hi-IN";
  if (starts_with(t, "es")) return "es-ES";
  if (starts_with(t, "ar")) return "ar-SA";
  if (starts_with(t, "fr")) return "fr-FR";
  if (starts_with(t, "bn")) return "bn-BD";
  if (starts_with(t, "pt")) return "pt-BR";
  if (starts_with(t, "ru")) return "ru-RU";
  // "in" is the older language code for Indonesian. It needs its hyphen to match, which "in_ID"
  // has once the underscore is replaced.
  if (starts_with(t, "id") || starts_with(t, "in-")) return "id-ID";
  return "en-US";
}

// An explicit tag wins over the environment, even one that is not recognised: "xx" gives "en-US"
// without a look at LC_ALL or LANG.
std::string_view resolve_report_locale(std::string_view tag) {
  const std::string_view given = trim_unicode(tag);
  if (!given.empty() && !is_auto(given)) return normalize_locale_tag(given);
  std::string value;
  const char* lc_all = std::getenv("LC_ALL");
  // LANG is consulted only when LC_ALL is unset or not valid UTF-8. The value is copied into a
  // string that lives until the end of the function, since the trimmed view below points into it.
  if (lc_all != nullptr && is_valid_utf8(lc_all)) {
    value = lc_all;
  } else if (const char* lang = std::getenv("LANG"); lang != nullptr && is_valid_utf8(lang)) {
    value = lang;
  }
  const std::string_view trimmed = trim_unicode(value);
  // Reached when neither variable supplied usable text. Values such as "C" go on to
  // normalize_locale_tag and end up as "en-US" there.
  if (trimmed.empty()) return "en-US";
  return normalize_locale_tag(trimmed);
}

// The names compared here must be spelled exactly as normalize_locale_tag returns them. A new
// language therefore needs three things: a table, a rule there and a branch here. Without the
// branch its reports quietly appear in English.
const ReportStrings& report_strings_for_locale(std::string_view tag) {
  const std::string_view loc = resolve_report_locale(tag);
  if (loc == "zh-CN") return kzhCN;
  if (loc == "zh-TW") return kzhTW;
  if (loc == "hi-IN") return khiIN;
  if (loc == "es-ES") return kesES;
  if (loc == "ar-SA") return karSA;
  if (loc == "fr-FR") return kfrFR;
  if (loc == "bn-BD") return kbnBD;
  if (loc == "pt-BR") return kptBR;
  if (loc == "ru-RU") return kruRU;
  if (loc == "id-ID") return kidID;
  return kenUS;
}

}  // namespace paravonix::core
