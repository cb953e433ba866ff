#pragma once
// What the rule words of the command line change, the report format of a run, and command-line paths.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/diff/text_diff.hpp"

namespace paravonix::app {

// The folder compare criteria the rules can pick.
enum class CliCriterion { timestampSize, binary, crc32, sha256, rulesBased };

struct CliCompareRules {
  std::optional<double> tolerance;
  diff::TextDiffOptions textOptions;
  std::vector<std::uint64_t> keyColumns;
  bool ignoreAlpha = false;
  std::optional<CliCriterion> criterion;
};

enum class ReportFormat { html, patch, csv };

std::expected<CliCompareRules, std::string> parse_cli_rules(const std::vector<std::string>& rules);

std::expected<ReportFormat, std::string> report_format_for_path(std::string_view path);

// The format of a compare run: `format` wins over the extension of `report`; none without either.
std::expected<std::optional<ReportFormat>, std::string> choose_report_format(const std::optional<std::string>& format,
                                                                             const std::optional<std::string>& report);

// An absolute, lexically normalised path; "~" forms and the checks go through resolve_user_path.
std::expected<std::filesystem::path, std::string> resolve_cli_path(std::string_view text);

}  // namespace paravonix::app
