#pragma once
// The user's language on the command line, and native error texts shown in it as the interface shows them:
// the locale's half of a "中文 / English" text, the Chinese-only error kinds and item contexts translated from
// the interface's own table.
#include <string>
#include <string_view>
#include <vector>

namespace paravonix::app {

enum class CliLanguage { english, chinese };

// Chinese when the first set one of LC_ALL, LC_MESSAGES and LANG names a zh locale; English otherwise.
CliLanguage cli_language_from_env();

// One native error text as the interface's displayErrorText shows it in that language.
std::string display_error_text(std::string_view text, CliLanguage language);

// A native error text whose kind label (Chinese only) is followed by a detail in no language of its own (a path, a
// system message), as "label: detail" or "context: label: detail": the same text with " / English-label: detail"
// added from the kinds table, so that the raw answer reads in both languages; any other text comes back as it is.
std::string with_english_kind_half(std::string text);

// An error of many failed items: the headline, then one indented line per item, at most `shown` of them and then
// "… and N more". Each line is one native text, shown on its own.
std::string cli_item_errors(std::string_view headline, const std::vector<std::string>& items, std::size_t shown = 20);
// Whether a text is such a list, by its headline: its line feeds part its items, where any other error has none of
// its own (a line feed there comes from a name it quotes).
bool is_cli_item_list(std::string_view text);

}  // namespace paravonix::app
