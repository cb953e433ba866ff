// The command line as a script may pass it: NUL-separated arguments through the option parser, the rule words,
// the report-format choice and the Git range words, and every text through the CSV and HTML writers of the reports
// and the quoting of what the command line prints.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_kind_reports.hpp"
#include "cli/cli_options.hpp"
#include "cli/cli_report.hpp"
#include "cli/cli_rules.hpp"
#include "fuzz_input.hpp"

namespace pa = paravonix::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  (void)pa::is_headless_invocation(args);
  auto options = pa::parse_cli_options(args);
  if (options) {
    (void)pa::parse_cli_rules(options->rules);
    (void)pa::choose_report_format(options->format, options->report);
    // A range of two paths always names two refs, "HEAD" and "WORKING_TREE" standing in for empty parts.
    if (options->positional.size() == 2) {
      const auto range = pa::cli_git_range(options->positional);
      if (range.left.empty() || range.right.empty()) paravonix::fuzz::fail("Git range with an empty ref");
    }
  }
  const std::string row = pa::write_csv_row(args);
  if (row.size() < 2 || row.substr(row.size() - 2) != "\r\n") paravonix::fuzz::fail("CSV row without CR LF");
  const std::string html = pa::escape_html(text);
  if (html.find_first_of("<>\"'") != std::string::npos) paravonix::fuzz::fail("markup character left unescaped");
  // What the command line prints of a name or an engine's text holds no byte a terminal acts on.
  for (const std::string& shown : {pa::cli_name(text), pa::cli_terminal_text(text)}) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const auto c = static_cast<unsigned char>(shown[i]);
      if (c < 0x20 || c == 0x7F) paravonix::fuzz::fail("control byte printed raw");
      if (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(shown[i + 1]) <= 0x9F)
        paravonix::fuzz::fail("C1 control printed raw");
    }
  }
  return 0;
}
