#pragma once
// The body of a headless run: one mode (sync, merge, patch apply or compare) and its summary.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli_options.hpp"
#include "cli/cli_report.hpp"
#include "cli/cli_rules.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/fs/compare_records.hpp"

namespace paravonix::app {

// Where output named "-" goes; unset means the process's standard output.
using CliStdout = std::function<void(std::string_view)>;

std::expected<CliRunOutcome, std::string> run_cli(const CliOptions& options, const CliStdout& out = {});

std::expected<CliKindOutcome, std::string> run_cli_text_compare(const std::filesystem::path& left,
                                                                      const std::filesystem::path& right,
                                                                      const CliCompareRules& rules,
                                                                      std::optional<ReportFormat> format,
                                                                      const std::optional<std::string>& pdfPassword,
                                                                      bool document);

// The table compare: by position with a header row; every sheet pair by name when a workbook has several. A
// key column past the last column of either table is an error. The report is made for html and csv only.
std::expected<CliKindOutcome, std::string> run_cli_table_compare(const std::filesystem::path& left,
                                                                 const std::filesystem::path& right,
                                                                 const CliCompareRules& rules,
                                                                 std::optional<ReportFormat> format);

// The sync preset of a normalised preset word (trimmed, lower case, "_" made "-").
enum class CliSyncPreset { updateLeftToRight, updateRightToLeft, mirrorLeftToRight, mirrorRightToLeft, twoWayUpdate };
std::optional<CliSyncPreset> cli_sync_preset(std::string_view word);

// Deletions bypass the trash only when asked for and the enterprise policy does not forbid it.
bool cli_permanent_delete(const CliOptions& options, const core::EffectivePolicy& policy);

// The folder options of a compare, sync or merge: the defaults with the rules, include and exclude masks.
::paravonix::fs::FolderCompareOptions cli_folder_options(const CliOptions& options, const CliCompareRules& rules);

// One side of a folder entry as text: empty when absent, none for archive entries, documents and binaries.
std::optional<std::string> read_folder_side_text(const std::optional<::paravonix::fs::SideFileMeta>& side);

// The unified patch of every changed file of a folder compare, in tree order.
std::string folder_patch(const ::paravonix::fs::FolderCompareResult& result);

// The password of encrypted PDF inputs: the option, else PARAVONIX_PDF_PASSWORD.
std::optional<std::string> cli_pdf_password(const CliOptions& options);

// Moves PARAVONIX_PDF_PASSWORD out of the process's environment into memory before anything starts, so that no
// child the process starts (git, helpers, the file manager, the web view's processes) ever inherits it.
void take_pdf_password_from_environment();

// Overwrites the password values in the process's own argument strings, so `ps` no longer shows them.
void blank_pdf_password_arguments(int argc, char** argv);

}  // namespace paravonix::app
