#pragma once
// The small writers and readers the command-line runner shares: a one-table HTML page, CSV rows with a
// formula guard, and the two ways of reading an input file as text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/encoding.hpp"
#include "paravonix/diff/sequence.hpp"

namespace paravonix::app {

// What one compare of the command line ends with: its summary line, its verdict and its report, if any.
struct CliKindOutcome {
  std::string summary;
  bool identical = false;
  std::optional<std::string> content;
  // A report written piece by piece straight to its target, in place of `content`.
  std::function<void(const std::function<void(std::string_view)>&)> stream;
};

std::string write_cli_html_table_report(std::string_view title, std::string_view subtitle,
                                        const std::vector<std::string>& headers,
                                        const std::vector<std::vector<std::string>>& rows);

// Fields joined by ",", ended by CR LF; a leading formula character gets an apostrophe first.
std::string write_csv_row(const std::vector<std::string>& fields);

std::string escape_html(std::string_view text);

// A name or path as the command line prints it: quoted as the patch report quotes names (as git does) wherever a
// byte of it would act on the terminal; its own bytes where they are no UTF-8.
std::string cli_name(std::string_view name);
std::string cli_path(const std::filesystem::path& path);
// A text made elsewhere (an engine's error quoting names) with its control bytes escaped in place, line feeds too.
std::string cli_terminal_text(std::string_view text);

// The core reader's text: documents extracted, every line ending made LF.
std::expected<std::string, std::string> read_cli_document_input(const std::filesystem::path& path,
                                                                const std::optional<std::string>& pdfPassword);
std::expected<std::string, std::string> read_document_without_password(const std::filesystem::path& path);

// The decoded text with its own line endings (documents go to the document reader).
std::expected<std::string, std::string> read_cli_text_input(const std::filesystem::path& path,
                                                            const std::optional<std::string>& pdfPassword);
// The same for a file that is no document, with its encoding, mark and line-ending style.
std::expected<core::DecodedText, std::string> read_cli_decoded_file(const std::filesystem::path& path);

// One side of a text compare: the text the compare reads, and the bytes its patch holds when they differ from it.
struct CliTextSide {
  std::string text;
  // The text is the file's own bytes (the usual UTF-8 file): it serves the patch too.
  bool textIsBytes = false;
  std::optional<std::string> bytes;
};
// read_cli_text_input (keepLineEnds) or read_cli_document_input, with read_cli_patch_bytes when `patchBytes`, from
// one read wherever the file's bytes are its text.
std::expected<CliTextSide, std::string> read_cli_text_side(const std::filesystem::path& path, bool keepLineEnds,
                                                           const std::optional<std::string>& pdfPassword,
                                                           bool patchBytes);

// A file's bytes as read for a text compare, unchanged.
std::expected<std::string, std::string> read_cli_file_bytes(const std::filesystem::path& path);
// Whether a patch of a file in this encoding holds the file's own bytes (any encoding with single-byte line ends).
bool patch_keeps_bytes(std::string_view encoding);
// The bytes a patch of this file holds, so that patch tools rebuild it exactly; none for documents and for
// encodings whose line ends are no single byte (their decoded text stands in).
std::optional<std::string> read_cli_patch_bytes(const std::filesystem::path& path);

// The patch of two files holds their own bytes (lb, rb) and line ends, as diff -u writes it, so patch tools
// rebuild the right file exactly. The line diff shown (`ops`, over the decoded texts lt, rt) is kept when the
// bytes have the same lines; otherwise (a lone CR that decoding made a line end) the bytes get a diff of their own.
std::string unified_patch_of_bytes(std::string_view ll, std::string_view rl, std::string_view lt, std::string_view rt,
                                   std::string_view lb, std::string_view rb, std::span<const diff::DiffOp> ops,
                                   std::uint64_t radius);

bool is_binary_spreadsheet_path(std::string_view path);

std::string cli_u64(std::uint64_t v);
std::string cli_flag(bool v);
std::string cli_opt(const std::optional<std::string>& v);

}  // namespace paravonix::app
