#pragma once
// What the modes of a headless run share: the one write check, the text form a rewritten file keeps, the compare
// kinds, and the runner of each mode.
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.hpp"
#include "cli/cli_runner.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/core/write_target.hpp"

namespace paravonix::app::cli_detail {

using Result = std::expected<CliRunOutcome, std::string>;

extern const std::string_view kDocumentTargetRefused;
// Every file the command line writes is judged by the one shared target check.
extern const core::WriteTargetRules kWriteRules;

// A refusal reads as the core error's display; an input/output failure as "{shown}: {text}".
std::string write_failure_text(const core::CoreError& e, std::string_view shown);
// The target check alone, before any work: the file that would be replaced, judged where links lead.
std::expected<void, std::string> check_cli_target(const std::filesystem::path& target);
// Both inputs of a byte or picture compare are regular files: a folder, FIFO or device is named for what it is
// (the readers would take it for an empty or missing side).
std::expected<void, std::string> check_cli_input_files(const std::filesystem::path& left,
                                                       const std::filesystem::path& right);
// A file to be written that is one of the run's inputs (the same file by device and inode, through links too) is
// refused: the write would replace the input it was made from.
struct CliInput {
  const std::filesystem::path* path;
  std::string_view shown;
};
std::expected<void, std::string> check_output_not_input(const std::filesystem::path& output, std::string_view shown,
                                                        std::initializer_list<CliInput> inputs);
// An output folder that lies inside an input folder (compared where links lead, by device and inode) is refused:
// the run would read what it writes. The output being an input itself is check_output_not_input's matter.
std::expected<void, std::string> check_output_outside_inputs(const std::filesystem::path& output,
                                                             std::string_view shown,
                                                             std::initializer_list<CliInput> inputs);
// More positional arguments than a mode takes: "{usage}; extra argument(s): {the rest}".
std::expected<void, std::string> check_path_count(const std::vector<std::string>& paths, std::size_t most,
                                                  std::string_view usage);
std::string lower_trim(std::string_view s);
void write_stdout(const CliStdout& out, std::string_view text);
bool path_exists(const std::filesystem::path& p);
bool is_dir(const std::filesystem::path& p);

enum class CompareKind { text, document, folder, table, hex, picture, git };

std::string_view kind_name(CompareKind k);
std::optional<CompareKind> kind_for_word(std::string_view w);
CompareKind kind_for_session(core::SessionKind k);

// Writes one result: "-" to standard output, anything else atomically. `shown` names it in an error.
std::expected<void, std::string> write_result(const CliStdout& out, std::string_view dest_text,
                                              const std::filesystem::path& dest, std::string_view bytes,
                                              std::string_view shown);

// The same for a result that comes in pieces (a large patch): each piece goes out as it is made.
using ResultPieces = std::function<void(const std::function<void(std::string_view)>&)>;
std::expected<void, std::string> write_result_pieces(const CliStdout& out, std::string_view dest_text,
                                                     const std::filesystem::path& dest, const ResultPieces& pieces,
                                                     std::string_view shown);

// Encoding, mark and line ending of a text file, so that a rewritten file keeps its form.
struct TextForm {
  std::string encoding = "UTF-8";
  bool bom = false;
  std::string lineEnding = "LF";
  bool endsWithLineEnd = false;
  // Line ends of more than one kind: a rewrite keeps each unchanged line's own.
  bool mixedLineEnds = false;
  // Bytes not valid in the encoding (shown as U+FFFD in the text).
  bool invalidBytes = false;
};

// A file's text as the core reader gives it (line ends made LF) and, for a file that is no document, its form:
// one read and one decoding serve both.
struct FormedText {
  std::string text;
  TextForm form;
};

std::expected<FormedText, std::string> read_text_and_form(const std::filesystem::path& p);
std::string lf_only(std::string_view text);
bool is_unicode_encoding(std::string_view encoding);
std::string encode_in_form(std::string&& text, const TextForm& f);
// encode_in_form, except that lines equal to lines of `originals` (the raw bytes the text was made from, first match
// wins) keep their bytes and line ends; a changed line whose U+FFFD stood for invalid bytes is refused.
std::expected<std::string, std::string> encode_keeping_originals(std::string&& text, const TextForm& f,
                                                                 std::span<const std::string_view> originals);

Result run_compare(const CliOptions& o, const CliStdout& out);
Result run_merge(const CliOptions& o, const CliStdout& out);
Result run_apply_patch(const CliOptions& o, const CliStdout& out);
Result run_sync(const CliOptions& o);

}  // namespace paravonix::app::cli_detail
