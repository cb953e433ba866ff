#pragma once
// The headless command line: options record, parser, help and version texts, exit codes.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace paravonix::app {

struct CliOptions {
  std::optional<std::string> report;
  std::optional<std::string> format;
  std::optional<std::string> kind;
  std::vector<std::string> rules;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::optional<std::string> pdfPassword;
  std::optional<std::string> sync;
  bool merge = false;
  std::optional<std::string> conflictPolicy;
  bool applyPatch = false;
  std::optional<std::string> output;
  std::optional<std::uint64_t> fuzz;
  bool reverse = false;
  bool dryRun = false;
  bool permanentDelete = false;
  bool quiet = false;
  bool exitCode = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> positional;

  bool operator==(const CliOptions&) const = default;
};

struct CliRunOutcome {
  std::string summary;
  std::optional<std::string> output;  // "-" = the report went to stdout
  bool identical = false;
  // Lines printed before the summary (a dry run's planned actions, a merge's unresolved entries).
  std::vector<std::string> details;
  // The run left undone what it was asked to do (a patch that did not apply cleanly): exit 1 also without
  // --exit-code, so that a script does not go on as if it had worked.
  bool failed = false;
  // Items failed although the run went through (a dry run that found what cannot be read): printed as an error after
  // the summary line, and the exit code is 2.
  std::optional<std::string> error = std::nullopt;
  // Done as asked for one part, while other parts were left undone (sections of a patch for other files): the
  // line reads "incomplete", and the run exits 1.
  bool incomplete = false;
};

using CliRunner = std::function<std::expected<CliRunOutcome, std::string>(const CliOptions&)>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitDifferent = 1;
inline constexpr int kExitError = 2;

// The full help text, every line ended by "\n".
const std::string& cli_help_text();
// "Paravonix 1.5.0"
std::string cli_version_text();

// Pieces of `value` split at ',' and ';', trimmed, empties dropped.
std::vector<std::string> split_comma_list(const std::string& value);

std::expected<CliOptions, std::string> parse_cli_options(const std::vector<std::string>& args);

// Prints and returns the exit code; `out` / `err` receive the two streams' text.
int run_headless_to(const std::vector<std::string>& args, const CliRunner& runner,
                    std::string& out, std::string& err);
// Writes to stdout/stderr and ends the process.
[[noreturn]] void run_headless(const std::vector<std::string>& args, const CliRunner& runner);

// True when an argument before "--" names a headless option (its name is the part before '=').
bool is_headless_invocation(const std::vector<std::string>& args);

}  // namespace paravonix::app
