/*
 * Checks how locale tags are reduced to the supported set, how a blank or "auto" tag is answered
 * from LC_ALL and LANG, and which record of report strings a tag selects. The environment cases
 * each hold a LocaleEnv in their own block, so one case's variables are restored before the next
 * sets its own. These variables belong to the whole process, so such cases must not overlap.
 */
#include "paravonix/core/report_strings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace paravonix::core;

namespace {

// Sets or unsets LC_ALL and LANG for one test and puts the old values back.
class LocaleEnv {
 public:
  // Both old values are saved before either variable is changed. nullopt unsets a variable, which
  // is not the same as setting it to an empty string.
  LocaleEnv(std::optional<std::string> lc_all, std::optional<std::string> lang) {
    save("LC_ALL", old_lc_all_);
    save("LANG", old_lang_);
    put("LC_ALL", lc_all);
    put("LANG", lang);
  }
  ~LocaleEnv() {
    put("LC_ALL", old_lc_all_);
    put("LANG", old_lang_);
  }

 private:
  // The value is copied at once because a later setenv may invalidate the pointer from getenv. An
  // unset variable leaves nullopt, which makes the destructor unset it again.
  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* v = std::getenv(name)) into = v;
  }
  static void put(const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
  }
  std::optional<std::string> old_lc_all_, old_lang_;
};

}  // namespace

TEST(ReportLocale, NormalizesTags) {
  // Case, underscores, encoding suffixes and Unicode blanks around a tag do not matter. For zh,
  // the Hant, TW, HK and MO forms give zh-TW and the bare tag gives zh-CN, but an unknown region
  // such as zh-xy falls to en-US. The old code "in" is accepted only with its region: in-ID works,
  // "in" alone does not.
  const std::pair<const char*, const char*> cases[] = {
      {"zh-Hant-TW", "zh-TW"}, {"zh_HK", "zh-TW"},    {"zh-MO", "zh-TW"},  {"zh", "zh-CN"},
      {"zh-Hans", "zh-CN"},    {"zh-SG", "zh-CN"},    {"ZH_cn", "zh-CN"},  {"zh-xy", "en-US"},
      {"pt-PT", "pt-BR"},      {"es-MX", "es-ES"},    {"in-ID", "id-ID"},  {"id", "id-ID"},
      {"in", "en-US"},         {"th-TH", "en-US"},    {"de-DE", "en-US"},  {"C", "en-US"},
      {"POSIX", "en-US"},      {"zh_CN.UTF-8", "zh-CN"}, {"\u3000 ar\u00a0", "ar-SA"}, {"hi", "hi-IN"},
      {"fr_CA", "fr-FR"},      {"bn", "bn-BD"},       {"ru_RU.UTF-8", "ru-RU"}, {"", "en-US"},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(normalize_locale_tag(tag), want) << tag;
}

TEST(ReportLocale, BlankOrAutoReadsTheEnvironment) {
  {
    LocaleEnv env(std::nullopt, std::nullopt);
    for (const char* t : {"", "   ", " AuTo ", "auto"}) EXPECT_EQ(resolve_report_locale(t), "en-US") << t;
  }
  {
    LocaleEnv env(std::nullopt, "fr_FR.UTF-8");
    EXPECT_EQ(resolve_report_locale(" auto "), "fr-FR");
    EXPECT_EQ(resolve_report_locale("ru"), "ru-RU");  // a given tag wins over the environment
  }
  {
    LocaleEnv env("", "fr_FR.UTF-8");  // set but empty: no fall-back to LANG
    EXPECT_EQ(resolve_report_locale(""), "en-US");
  }
  {
    LocaleEnv env("zh_TW.UTF-8", "fr_FR.UTF-8");
    // With both variables set and usable, LC_ALL is the one that decides.
    EXPECT_EQ(resolve_report_locale("AUTO"), "zh-TW");
  }
  {
    LocaleEnv env("\xff\xfe", "es_ES.UTF-8");  // not valid Unicode: LANG is read instead
    EXPECT_EQ(resolve_report_locale(""), "es-ES");
  }
}

TEST(ReportLocale, PicksTheRecordOfTheLocale) {
  // An unsupported tag gets the English record, so a caller receives usable strings for it too.
  const ReportStrings& en = report_strings_for_locale("xx");
  EXPECT_EQ(en.html_lang, "en");
  EXPECT_EQ(en.table_title, "Paravonix Table Compare Report");
  EXPECT_EQ(en.git_compare_title, "Paravonix Git Branch / Commit Report");
  EXPECT_EQ(en.date, "Date");

  const ReportStrings& zh = report_strings_for_locale("zh-CN");
  EXPECT_EQ(zh.table_heading, "Paravonix 表格对比报告");
  EXPECT_EQ(zh.total_rows, "总行数");
  EXPECT_EQ(zh.date, "时间");

  const ReportStrings& tw = report_strings_for_locale("zh-Hant");
  // html_lang is its own value: the locale is zh-TW, but the page is marked zh-Hant.
  EXPECT_EQ(tw.html_lang, "zh-Hant");
  EXPECT_EQ(tw.total_rows, "總列數");

  const ReportStrings& ar = report_strings_for_locale("ar-SA");
  EXPECT_EQ(ar.html_lang, "ar");
  EXPECT_EQ(ar.dir, "rtl");
  EXPECT_EQ(ar.table_title, "تقرير مقارنة الجداول — Paravonix");

  // Arabic is left out because it is the right-to-left record checked above.
  for (const char* t : {"en-US", "zh-CN", "zh-TW", "hi-IN", "es-ES", "fr-FR", "bn-BD", "pt-BR", "ru-RU", "id-ID"}) {
    const ReportStrings& r = report_strings_for_locale(t);
    EXPECT_EQ(r.dir, "ltr") << t;
    EXPECT_EQ(r.table_title, r.table_heading) << t;
    EXPECT_NE(r.text_title.find("Paravonix"), std::string_view::npos) << t;
  }
  // Short tags go through the same normalising before the lookup.
  EXPECT_EQ(report_strings_for_locale("pt").html_lang, "pt-BR");
  EXPECT_EQ(report_strings_for_locale("id-ID").error, "Galat");
  EXPECT_EQ(report_strings_for_locale("es").folder_title, "Informe de comparación de carpetas — Paravonix");
}
