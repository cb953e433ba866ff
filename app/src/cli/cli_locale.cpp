// The command line's copy of the interface's error chooser (ui/src/i18n/index.ts), over the same table.
#include "cli/cli_locale.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "cli/cli_report.hpp"
#include "paravonix/core/error.hpp"

namespace paravonix::app {

namespace cli_detail {
extern const std::string_view kErrorKindsJson;
}

namespace {

using core::has_cjk;
using core::split_bilingual;
using Labels = std::vector<std::pair<std::string, std::string>>;

// Pairs of a Chinese label and its English one, kept in table order. The loops over them stop at
// the first match, so a label that begins with another label has to come before it.
struct ErrorLabels {
  Labels kinds, contexts;
};

// The table is parsed once, on the first call, and shared from then on. It must hold "kinds" and
// "contexts", each a list of string pairs; a missing key or malformed JSON throws out of that
// first call.
const ErrorLabels& error_labels() {
  static const ErrorLabels labels = [] {
    ErrorLabels l;
    const auto j = nlohmann::json::parse(cli_detail::kErrorKindsJson);
    for (const auto& [key, into] : {std::pair{"kinds", &l.kinds}, std::pair{"contexts", &l.contexts}})
      for (const auto& e : j.at(key)) into->emplace_back(e.at(0).get<std::string>(), e.at(1).get<std::string>());
    return l;
  }();
  return labels;
}

bool has_latin(std::string_view s) {
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return false;
}

// "[PARAVONIX_NAME] " at the start, as the interface strips it.
std::string_view strip_marker(std::string_view s) {
  constexpr std::string_view open = "[PARAVONIX_";
  if (!s.starts_with(open)) return s;
  std::size_t i = open.size();
  const std::size_t from = i;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= '0' && s[i] <= '9') || s[i] == '_')) ++i;
  // The marker counts only with at least one name character and a closing bracket right after the
  // name; otherwise the text is returned whole, so "[PARAVONIX_] x" stays as it is.
  if (i == from || i >= s.size() || s[i] != ']') return s;
  ++i;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  return s.substr(i);
}

// Separates what stands before the message proper, such as a path, so that display_error_text can
// treat the two parts differently. Both views point into the argument, which must outlive them.
std::optional<std::pair<std::string_view, std::string_view>> split_head(std::string_view text) {
  const auto& l = error_labels();
  for (const auto& [zh, en] : l.contexts) {
    if (!text.starts_with(zh + " ") && !text.starts_with(zh + ": ")) continue;
    // With a context label X, "X a.txt: gone" splits into "X a.txt: " and "gone". Without a colon
    // the search goes on with the kinds below.
    const std::size_t colon = text.find(": ", zh.size());
    if (colon != std::string_view::npos && colon > 0) return std::pair{text.substr(0, colon + 2), text.substr(colon + 2)};
    break;
  }
  // Text that opens with a kind has no head. Without this check, a second kind label inside its
  // detail would be taken as the split point.
  for (const auto& [zh, en] : l.kinds)
    if (text.starts_with(zh + ": ")) return std::nullopt;
  std::size_t at = std::string_view::npos;
  for (const auto& [zh, en] : l.kinds) {
    // The earliest kind in the text wins, whatever its place in the table. For a kind K, "a.txt:
    // K: gone" matches at 5 and gives the head "a.txt: " and the body "K: gone".
    const std::size_t i = text.find(": " + zh + ": ");
    if (i != std::string_view::npos && (at == std::string_view::npos || i < at)) at = i;
  }
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at + 2), text.substr(at + 2)};
}

// Only the leading context label is translated; the rest of the head, such as a name, is kept. A
// head without a known context is returned unchanged.
std::string display_head(std::string_view head, CliLanguage language) {
  if (language == CliLanguage::chinese) return std::string(head);
  for (const auto& [zh, en] : error_labels().contexts)
    if (head.starts_with(zh)) return en + std::string(head.substr(zh.size()));
  return std::string(head);
}

std::string display_body(std::string_view text, CliLanguage language) {
  // Both halves are checked for their script, so a slash between two parts in the same language
  // does not cut the message.
  if (auto parts = split_bilingual(text); parts && has_cjk(parts->first) && has_latin(parts->second))
    return std::string(language == CliLanguage::chinese ? parts->first : parts->second);
  if (language == CliLanguage::english) {
    for (const auto& [zh, en] : error_labels().kinds) {
      if (!text.starts_with(zh + ": ")) continue;
      std::string detail(text.substr(zh.size() + 2));
      for (const auto& [czh, cen] : error_labels().contexts) {
        if (!detail.starts_with(czh + " ") && !detail.starts_with(czh + ":")) continue;
        detail = cen + detail.substr(czh.size());
        break;
      }
      // The translation is used only if no Chinese is left in the detail; otherwise the whole
      // original text is returned rather than a mixture.
      if (!has_cjk(detail)) return en + ": " + detail;
      break;
    }
  }
  return std::string(text);
}

bool names_chinese(const char* value) {
  return value && (std::string_view(value).starts_with("zh_") || std::string_view(value).starts_with("zh-") ||
                   std::string_view(value) == "zh" || std::string_view(value).starts_with("zh."));
}

}  // namespace

CliLanguage cli_language_from_env() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // The first variable that is set and not empty decides alone: LC_ALL=C gives English even when
    // LANG is zh_CN.UTF-8.
    if (v && *v) return names_chinese(v) ? CliLanguage::chinese : CliLanguage::english;
  }
  return CliLanguage::english;
}

// Makes a one-language message bilingual, so that display_body can later pick a half. For a kind K
// with the English label E, "a.txt: K: gone" becomes "a.txt: K: gone / E: gone".
std::string with_english_kind_half(std::string text) {
  if (!has_cjk(text)) return text;
  if (auto parts = split_bilingual(text); parts && has_cjk(parts->first) && has_latin(parts->second)) return text;
  for (const auto& [zh, en] : error_labels().kinds) {
    const std::string label = zh + ": ";
    const std::size_t at = text.starts_with(label) ? 0 : text.find(": " + label);
    if (at == std::string::npos) continue;
    // A match inside the text begins at the ": " before the label, so the head ends two characters
    // later; in "a.txt: K: gone" that is 5 + 2 = 7.
    const std::size_t head = at == 0 ? 0 : at + 2;
    const std::string_view before = std::string_view(text).substr(0, head);
    const std::string_view detail = std::string_view(text).substr(head + label.size());
    // The detail is copied unchanged into the English half, so Chinese in it would end up there as
    // well.
    if (has_cjk(before) || has_cjk(detail)) return text;
    // The head stays once, before both: the choosers split it off before they pick a half.
    return text + " / " + en + ": " + std::string(detail);
  }
  return text;
}

// The order matters: the marker goes first because heads and kinds are matched at the start of the
// text, and the slash is spaced before the halves are split. The insert offset 3 is the UTF-8
// length of the full-width parenthesis.
std::string display_error_text(std::string_view value, CliLanguage language) {
  std::string text(strip_marker(value));
  // Some native texts put the "/" right after a full-width parenthesis: "（…）/ English".
  for (std::size_t at = text.find("）/ "); at != std::string::npos; at = text.find("）/ ", at + 5))
    text.insert(at + 3, " ");
  if (auto head = split_head(text)) return display_head(head->first, language) + display_body(head->second, language);
  return display_body(text, language);
}

namespace {
// is_cli_item_list knows only these headlines, so a list that cli_item_errors builds under another
// one is not recognised.
constexpr std::string_view kItemListHeadlines[] = {"sync completed with errors", "sync would complete with errors",
                                                   "folder merge errors"};
}  // namespace

// Matches the first line as cli_item_errors writes it, for example "folder merge errors: 3 item(s)
// failed". At least one digit is required, and whatever follows "failed" is ignored.
bool is_cli_item_list(std::string_view text) {
  for (std::string_view h : kItemListHeadlines) {
    if (!text.starts_with(h) || !text.substr(h.size()).starts_with(": ")) continue;
    std::string_view rest = text.substr(h.size() + 2);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits > 0 && rest.substr(digits).starts_with(" item(s) failed")) return true;
  }
  return false;
}

// The headline counts all items, even those not listed: 5 items with shown at 2 give "5 item(s)
// failed", two item lines and "… and 3 more".
std::string cli_item_errors(std::string_view headline, const std::vector<std::string>& items, std::size_t shown) {
  std::string out = fmt::format("{}: {} item(s) failed", headline, items.size());
  // An item may quote a name: a line feed or control byte in it stays inside its own line.
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) out += "\n  " + cli_terminal_text(items[i]);
  if (items.size() > shown) out += fmt::format("\n  … and {} more", items.size() - shown);
  return out;
}

}  // namespace paravonix::app
