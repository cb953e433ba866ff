/*
 * Checks how the command line picks its language and how it shows error texts that may carry a
 * Chinese half, an English half or both. The expected texts come from JSON files in the
 * interface's source tree, so a change there can fail these tests without any C++ change. One test
 * runs recorded inputs through the display function, and another builds inputs from the table of
 * kinds and contexts. The rest set locale variables for the language choice and check how a long
 * list of failures is cut.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cjk_text.hpp"
#include "cli/cli_locale.hpp"
#include "paravonix/core/error.hpp"

using namespace paravonix::app;

namespace {

using pvtest::has_cjk;

// Sets the three locale variables for one scope.
struct LocaleEnv {
  // A null pointer leaves the variable unset, while "" sets it to an empty value; the cases below
  // need both.
  explicit LocaleEnv(const char* all, const char* messages, const char* lang) {
    set("LC_ALL", all), set("LC_MESSAGES", messages), set("LANG", lang);
  }
  // Unsets the variables instead of putting earlier values back, so code that runs afterwards in
  // this process finds none of the three.
  ~LocaleEnv() { ::unsetenv("LC_ALL"), ::unsetenv("LC_MESSAGES"), ::unsetenv("LANG"); }
  static void set(const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); }
};

}  // namespace

// The interface's chooser is tested over the same file (ui/tests/i18n.test.ts): both show each text alike.
TEST(CliLocale, ShowsNativeErrorsAsTheInterfaceDoes) {
  std::ifstream in(std::filesystem::path(PARAVONIX_SOURCE_ROOT) / "ui/tests/errorTextCases.json");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const auto cases = nlohmann::json::parse(text.str()).at("cases");
  // Guards against a file that parses but holds next to nothing, which would let the loop pass
  // without checking much.
  ASSERT_GT(cases.size(), 10u);
  std::size_t checked = 0;
  for (const auto& c : cases) {
    const std::string input = c.at(0);
    const auto& want = c.at(1);
    // A case may give the wanted text for one language only, so each key is looked up on its own
    // and counted when it was really compared.
    if (want.contains("en-US")) {
      EXPECT_EQ(display_error_text(input, CliLanguage::english), want.at("en-US").get<std::string>()) << input;
      ++checked;
    }
    if (want.contains("zh-CN")) {
      EXPECT_EQ(display_error_text(input, CliLanguage::chinese), want.at("zh-CN").get<std::string>()) << input;
      ++checked;
    }
  }
  // A case adds at most two checks, so with the minimum of 11 cases nearly all must cover both
  // languages. Misspelt language keys would leave the count at 0 and fail here.
  EXPECT_GT(checked, 20u);
}

TEST(CliLocale, EveryKindOfTheSharedTableReadsInEnglish) {
  std::ifstream in(std::filesystem::path(PARAVONIX_SOURCE_ROOT) / "ui/src/i18n/errorKinds.json");
  std::stringstream text;
  text << in.rdbuf();
  // If the file could not be opened the text is empty, and parse throws on that, so the test fails
  // rather than passing over no kinds.
  const auto table = nlohmann::json::parse(text.str());
  const auto kinds = table.at("kinds").get<std::vector<std::pair<std::string, std::string>>>();
  // Every kind the native side labels is in the table, so none is left Chinese in English.
  using K = paravonix::core::CoreErrorKind;
  // The kinds are written out by hand, so a new one is covered only once it is added to this list.
  for (const K k : {K::InvalidInput, K::PermissionDenied, K::NotFound, K::TooLarge, K::Parse, K::Io, K::Serialization,
                    K::Internal}) {
    const std::string label = paravonix::core::core_error_label(k);
    EXPECT_TRUE(std::ranges::any_of(kinds, [&](const auto& e) { return e.first == label; })) << label;
  }
  // An answer to the interface carries the table's English name itself where its detail has no language of its
  // own, so the raw answer (paravonix-invoke, a script) reads in both; the choosers still show one half.
  for (const auto& [zh, en] : kinds) {
    // A path may stand before the kind. The added English half does not repeat it, yet the English
    // display has to put it back in front: "/w/x.txt: " + en + ": /w/x.txt".
    for (const std::string head : {"", "/w/x.txt: "}) {
      const std::string native = head + zh + ": /w/x.txt";
      const std::string answer = with_english_kind_half(native);
      EXPECT_EQ(answer, native + " / " + en + ": /w/x.txt");
      EXPECT_EQ(display_error_text(answer, CliLanguage::english), head + en + ": /w/x.txt");
      EXPECT_EQ(display_error_text(answer, CliLanguage::chinese), native);
    }
  }
  // Texts that have their English half, or whose detail is Chinese, or that are no kind's, are left as they are.
  for (const std::string t : {"输入参数无效: 不是普通文件 / Not a regular file: /a", "文件过大: 表格超过上限", "plain English",
                              "删除 a: IO 错误: Busy", "路径不存在 / Path does not exist: /x"})
    EXPECT_EQ(with_english_kind_half(t), t);
  for (const auto& [zh, en] : kinds) {
    const std::string shown = display_error_text(zh + ": /w/x.txt", CliLanguage::english);
    EXPECT_EQ(shown, en + ": /w/x.txt");
    EXPECT_FALSE(has_cjk(shown)) << shown;
    EXPECT_EQ(display_error_text(zh + ": /w/x.txt", CliLanguage::chinese), zh + ": /w/x.txt");
  }
  // Two parts need translating here, the context before the file name and the kind after it. Only
  // the absence of Chinese is checked, not the wording.
  for (const auto& [zh, en] : table.at("contexts").get<std::vector<std::pair<std::string, std::string>>>()) {
    const std::string shown = display_error_text(zh + " a.txt: IO 错误: Permission denied (os error 13)", CliLanguage::english);
    EXPECT_FALSE(has_cjk(shown)) << shown;
  }
}

TEST(CliLocale, LanguageComesFromTheFirstSetLocaleVariable) {
  // LC_ALL goes before LC_MESSAGES and that before LANG, and the first one set decides alone: an
  // English LC_ALL wins over two Chinese values. An empty value counts as unset. A bare "zh" is
  // enough for Chinese, but "zu_ZA" must not match on its first letter.
  struct Case {
    const char *all, *messages, *lang;
    CliLanguage want;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, CliLanguage::english},
      {nullptr, nullptr, "C.UTF-8", CliLanguage::english},
      {nullptr, nullptr, "zh_CN.UTF-8", CliLanguage::chinese},
      {nullptr, "zh_TW.UTF-8", "en_US.UTF-8", CliLanguage::chinese},
      {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", CliLanguage::english},
      {"zh_CN.UTF-8", nullptr, "C", CliLanguage::chinese},
      {"", "", "zh", CliLanguage::chinese},
      {nullptr, nullptr, "zu_ZA.UTF-8", CliLanguage::english},
  };
  for (const auto& c : cases) {
    // The object needs a name to live until the end of the loop body; an unnamed temporary would
    // unset the variables before the language is read.
    LocaleEnv env(c.all, c.messages, c.lang);
    EXPECT_EQ(cli_language_from_env(), c.want) << (c.all ? c.all : "-") << (c.messages ? c.messages : "-")
                                               << (c.lang ? c.lang : "-");
  }
}

TEST(CliLocale, ManyFailedItemsAreListedOneALineAndCut) {
  std::vector<std::string> items;
  for (int i = 0; i < 30; ++i) items.push_back("L→R f" + std::to_string(i) + ".txt: IO 错误: Permission denied (os error 13)");
  const std::string text = cli_item_errors("sync completed with errors", items);
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  // One heading, the first 20 items and one closing line make 22. The 30 - 20 = 10 left over are
  // only counted.
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "sync completed with errors: 30 item(s) failed");
  EXPECT_EQ(lines[1], "  " + items[0]);
  EXPECT_EQ(lines[20], "  " + items[19]);
  EXPECT_EQ(lines[21], "  … and 10 more");
  EXPECT_EQ(cli_item_errors("x", {"a", "b"}), "x: 2 item(s) failed\n  a\n  b");
}
