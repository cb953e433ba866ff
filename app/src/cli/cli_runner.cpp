// The headless run: the one mode it picks and what the modes share.
#include "cli/cli_runner.hpp"
#include "cli/cli_modes.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/cli_kind_reports.hpp"
#include "cli/cli_report.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/text_file.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;
namespace pfs = ::paravonix::fs;
using namespace cli_detail;

namespace cli_detail {

const std::string_view kDocumentTargetRefused =
    "权限受限: 不能将报告覆盖写入 Word / PDF / 演示文稿 / RTF 文档原文件，请使用 .html / .csv / .patch / .txt / .md / "
    "Cannot overwrite an Office, PDF, or RTF document with a report";
// Shared by the check ahead of a run and by both writers, so that a target is judged by the same
// rules each time.
const core::WriteTargetRules kWriteRules{core::kReportDocumentTargetRefused};

// An I/O error is put behind the name the caller wants shown; the other kinds use the core's own
// wording, without that name.
std::string write_failure_text(const core::CoreError& e, std::string_view shown) {
  if (e.kind == core::CoreErrorKind::Io) return fmt::format("{}: {}", shown, e.message);
  return core::display_core_error(e);
}

// Tests a target without writing to it, so a mode can refuse a bad one before it does its work.
// The writers test again when they run.
std::expected<void, std::string> check_cli_target(const fs::path& target) {
  // A folder named as the file to write is said to be one, as the readers say it.
  if (is_dir(target)) return std::unexpected(core::display_core_error(core::folder_not_file_error(target)));
  if (auto c = core::check_write_target(target, kWriteRules); !c)
    return std::unexpected(core::display_core_error(c.error()));
  return {};
}

// Both paths must lead to regular files. stat follows links, so a link to a file passes, while a
// folder, pipe or device is refused. The left path is tested first and the first failure is the
// one reported.
std::expected<void, std::string> check_cli_input_files(const fs::path& left, const fs::path& right) {
  for (const fs::path* p : {&left, &right}) {
    struct stat st {};
    // errno is saved at once, before another call can change it. It stays 0 for a path that exists
    // but is no regular file, which lets the error tell the two cases apart.
    const int e = ::stat(p->c_str(), &st) != 0 ? errno : 0;
    if (e != 0 || !S_ISREG(st.st_mode)) return std::unexpected(core::display_core_error(core::non_regular_file_error(*p, e)));
  }
  return {};
}

// Compares device and inode numbers, not spellings, so an output that reaches an input through
// "..", a symbolic link or a hard link is found too.
std::expected<void, std::string> check_output_not_input(const fs::path& output, std::string_view shown,
                                                        std::initializer_list<CliInput> inputs) {
  struct stat out {};
  // An output that does not exist yet cannot be one of the inputs.
  if (::stat(output.c_str(), &out) != 0) return {};
  for (const CliInput& in : inputs) {
    struct stat st {};
    if (::stat(in.path->c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
      return std::unexpected(fmt::format("the output {} is the input {}: writing it would replace that input",
                                         cli_name(shown), cli_name(in.shown)));
  }
  return {};
}

// Finds the nearest existing folder of the output, then climbs from it to the root, comparing each
// folder with each input folder by device and inode.
std::expected<void, std::string> check_output_outside_inputs(const fs::path& output, std::string_view shown,
                                                             std::initializer_list<CliInput> inputs) {
  // The part of the output that exists already, where links lead; what does not exist yet lies below it.
  fs::path existing = output;
  struct stat st {};
  bool below = false;
  // For an output /in/new/x where only /in exists, the walk stops at /in with below set. The climb
  // then starts at /in itself, and an input /in is refused. Had the output been the existing /in,
  // the climb would start at its parent and /in would be allowed.
  while (::stat(existing.c_str(), &st) != 0) {
    // Nothing is left to shorten: the path is down to its root or empty, and the check ends
    // without a refusal.
    if (!existing.has_relative_path()) return {};
    existing = existing.parent_path();
    below = true;
  }
  std::error_code ec;
  // Links are resolved before climbing, because parent_path works on the spelling and would
  // otherwise climb out of a link's own location, not its target's.
  const fs::path real = fs::canonical(existing, ec);
  if (ec) return {};
  for (const CliInput& in : inputs) {
    struct stat root {};
    // An input that is a plain file or cannot be read has no inside and is passed over.
    if (::stat(in.path->c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) continue;
    // The output itself may be the input (when it exists and nothing lies below): only its folders above count.
    for (fs::path p = below ? real : real.parent_path();; p = p.parent_path()) {
      struct stat up {};
      if (::stat(p.c_str(), &up) == 0 && up.st_dev == root.st_dev && up.st_ino == root.st_ino)
        return std::unexpected(fmt::format(
            "the output {} lies inside the input {}: the merge would write into what it reads, one level deeper each run",
            cli_name(shown), cli_name(in.shown)));
      // The stop comes after the comparison, so the root folder is compared as well before the
      // loop ends.
      if (!p.has_relative_path()) break;
    }
  }
  return {};
}

// Trims ASCII blanks only (space and tab to carriage return) and lowers only A to Z; other bytes
// stay as they are.
std::string lower_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A sink given by the caller takes the text in place of the process's stdout. Without one, each
// call flushes, so a report sent in pieces goes out as it is made.
void write_stdout(const CliStdout& out, std::string_view text) {
  if (out) {
    out(text);
    return;
  }
  // Errors on a closed pipe are of no concern to the run.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The error_code form does not throw on a failed lookup: a path that cannot be examined counts as
// not there.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Each word returned here is also one that kind_for_word reads back to the same kind; keep the two
// in step when a kind is added. The return after the switch covers a value outside the
// enumeration.
std::string_view kind_name(CompareKind k) {
  switch (k) {
    case CompareKind::text: return "text";
    case CompareKind::document: return "document";
    case CompareKind::folder: return "folder";
    case CompareKind::table: return "table";
    case CompareKind::hex: return "hex";
    case CompareKind::picture: return "picture";
    case CompareKind::git: return "git";
  }
  return "text";
}

// Matches whole words in lower case, so the caller lowers and trims first. An unknown word gives
// none, leaving the error or the fallback to the caller.
std::optional<CompareKind> kind_for_word(std::string_view w) {
  if (w == "text" || w == "txt") return CompareKind::text;
  if (w == "document" || w == "doc" || w == "office" || w == "pdf") return CompareKind::document;
  if (w == "folder" || w == "dir" || w == "directory") return CompareKind::folder;
  if (w == "table" || w == "csv" || w == "excel") return CompareKind::table;
  if (w == "hex" || w == "binary" || w == "bin") return CompareKind::hex;
  if (w == "picture" || w == "image" || w == "img") return CompareKind::picture;
  if (w == "git") return CompareKind::git;
  return std::nullopt;
}

// Folder sync and folder merge sessions compare as folders; a session kind without a case of its
// own is compared as text.
CompareKind kind_for_session(core::SessionKind k) {
  using SK = core::SessionKind;
  switch (k) {
    case SK::folderCompare:
    case SK::folderSync:
    case SK::folderMerge: return CompareKind::folder;
    case SK::tableCompare: return CompareKind::table;
    case SK::hexCompare: return CompareKind::hex;
    case SK::pictureCompare: return CompareKind::picture;
    case SK::gitCompare: return CompareKind::git;
    default: return CompareKind::text;
  }
}

// dest_text alone decides between stdout and a file; with "-" dest is not looked at. A folder is
// refused before the write so that the message says what is wrong.
std::expected<void, std::string> write_result(const CliStdout& out, std::string_view dest_text, const fs::path& dest,
                                              std::string_view bytes, std::string_view shown) {
  if (dest_text == "-") {
    write_stdout(out, bytes);
    return {};
  }
  if (is_dir(dest)) return std::unexpected(core::display_core_error(core::folder_not_file_error(dest)));
  if (auto w = core::write_file_checked(dest, bytes, kWriteRules); !w)
    return std::unexpected(write_failure_text(w.error(), shown));
  return {};
}

std::expected<void, std::string> write_result_pieces(const CliStdout& out, std::string_view dest_text,
                                                     const fs::path& dest, const ResultPieces& pieces,
                                                     std::string_view shown) {
  if (dest_text == "-") {
    pieces([&](std::string_view piece) { write_stdout(out, piece); });
    return {};
  }
  if (is_dir(dest)) return std::unexpected(core::display_core_error(core::folder_not_file_error(dest)));
  auto w = core::CheckedFileWriter::open(dest, kWriteRules);
  if (!w) return std::unexpected(write_failure_text(w.error(), shown));
  std::optional<core::CoreError> failed;
  // The producer cannot be told to stop, so after the first failed append the remaining pieces are
  // dropped and that first error is the one reported.
  pieces([&](std::string_view piece) {
    if (failed) return;
    if (auto a = w->append(piece); !a) failed = a.error();
  });
  if (failed) return std::unexpected(write_failure_text(*failed, shown));
  // Reached only when every append succeeded; a failed run returns above without committing.
  if (auto c = w->commit(); !c) return std::unexpected(write_failure_text(c.error(), shown));
  return {};
}

// Returns the text together with what is needed to write it back in the same shape. For documents
// the form keeps its defaults, since their text is extracted and has no encoding of its own to
// restore.
std::expected<FormedText, std::string> read_text_and_form(const fs::path& p) {
  auto doc = core::read_text_file(p, core::ReadTextOptions{});
  if (!doc) return std::unexpected(core::display_path(p) + ": " + core::display_core_error(doc.error()));
  FormedText r;
  if (!core::is_document_path(p)) {
    r.form.encoding = std::move(doc->encoding);
    r.form.bom = doc->hasBom;
    // A mixed file is recorded as LF plus the mixedLineEnds flag: encode_in_form then has one
    // style to write, while encode_keeping_originals turns the flag back into "MIXED".
    r.form.lineEnding = doc->lineEnding == "MIXED" ? std::string("LF") : std::move(doc->lineEnding);
    r.form.endsWithLineEnd = doc->content.ends_with('\n');
    r.form.mixedLineEnds = doc->lineEnding == "MIXED";
    r.form.invalidBytes = doc->invalidByteCount.value_or(0) > 0;
  }
  r.text = std::move(doc->content);
  return r;
}

// Makes CR LF and a lone CR one LF each: "a\r\nb\rc" becomes "a\nb\nc". The CR is replaced first
// and a following LF skipped, so a pair does not count as two lines.
std::string lf_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_unicode_encoding(std::string_view encoding) {
  const std::string e = lower_trim(encoding);
  return e == "utf-8" || e.starts_with("utf-16") || e.starts_with("utf-32");
}

// May move out of text, so the caller must not use it afterwards.
std::string encode_in_form(std::string&& text, const TextForm& f) {
  // The usual UTF-8 file with LF ends is the text itself: no copy.
  if (lower_trim(f.encoding) == "utf-8" && f.lineEnding == "LF" && !f.bom &&
      text.find('\r') == std::string::npos)
    return std::move(text);
  // The bytes are decoded again below to see whether the encoding held the text. Both sides go
  // through lf_only first: "a\n" saved with CR LF ends comes back as "a\r\n", which is no lost
  // character and must not cause the change to UTF-8.
  std::string bytes = core::encode_text_for_save(text, f.encoding, f.lineEnding, f.bom);
  // Unicode encodings hold every character. In a legacy one a character it cannot hold would be written as
  // "&#N;": such a text stays UTF-8.
  if (!is_unicode_encoding(f.encoding) && lf_only(core::decode_text(bytes, f.encoding).content) != lf_only(text))
    bytes = core::encode_text_for_save(text, "UTF-8", f.lineEnding, false);
  return bytes;
}

// A byte order mark or CR LF ends do not count against plain; another encoding, mixed line ends or
// invalid bytes do.
bool form_is_plain(const TextForm& f) {
  return lower_trim(f.encoding) == "utf-8" && !f.mixedLineEnds && !f.invalidBytes;
}

// Writes text while keeping lines taken from originals as they were, and falls back to
// encode_in_form when there are no originals. Unlike that function it can refuse, so the caller
// has to handle an error.
std::expected<std::string, std::string> encode_keeping_originals(std::string&& text, const TextForm& f,
                                                                 std::span<const std::string_view> originals,
                                                                 std::span<const core::LineOrigin> origins) {
  // A legacy encoding that cannot hold the text: it goes out as UTF-8, as encode_in_form writes it.
  if (originals.empty() ||
      (!is_unicode_encoding(f.encoding) &&
       core::first_unencodable_char(*core::parse_encoding_label(f.encoding).encoding, text)))
    return encode_in_form(std::move(text), f);
  auto kept = core::encode_keeping_lines(text, originals, f.encoding, f.mixedLineEnds ? "MIXED" : f.lineEnding, f.bom,
                                         false, origins);
  // Cuts the length of the marker off the front of the message, which relies on the refusal text
  // beginning with it.
  if (!kept) return std::unexpected(core::kept_lines_refusal_text(kept.error()).substr(core::kInvalidBytesMarker.size()));
  return std::move(*kept);
}

}  // namespace cli_detail

// Expects a lowered, trimmed word. Both mirror and update need a direction in the word: "mirror"
// alone gives none, while "lr" and "rl" alone mean update.
std::optional<CliSyncPreset> cli_sync_preset(std::string_view w) {
  if (w == "update-lr" || w == "update-left-to-right" || w == "lr") return CliSyncPreset::updateLeftToRight;
  if (w == "update-rl" || w == "update-right-to-left" || w == "rl") return CliSyncPreset::updateRightToLeft;
  if (w == "mirror-lr" || w == "mirror-left-to-right") return CliSyncPreset::mirrorLeftToRight;
  if (w == "mirror-rl" || w == "mirror-right-to-left") return CliSyncPreset::mirrorRightToLeft;
  if (w == "two-way" || w == "twoway" || w == "two-way-update") return CliSyncPreset::twoWayUpdate;
  return std::nullopt;
}

// The policy wins: a request for permanent deletion has no effect while the policy disables it.
bool cli_permanent_delete(const CliOptions& options, const core::EffectivePolicy& policy) {
  return options.permanentDelete && !policy.disablePermanentDelete;
}

namespace {
// The one copy shared by take_pdf_password_from_environment, which fills it, and cli_pdf_password,
// which reads it. It is created on first use, so it does not depend on the order in which globals
// are set up.
std::optional<std::string>& taken_pdf_password() {
  static std::optional<std::string> p;
  return p;
}
}  // namespace

// Copies the value before removing the variable, since the pointer from getenv does not outlive
// that. Once removed, processes started later do not inherit the password. An empty variable
// stores nothing but is removed all the same.
void take_pdf_password_from_environment() {
  if (const char* env = std::getenv("PARAVONIX_PDF_PASSWORD"); env && *env) taken_pdf_password() = std::string(env);
  ::unsetenv("PARAVONIX_PDF_PASSWORD");
}

// The option wins, even with an empty value, then the stored copy, then the environment, which
// still serves a process where the variable was not taken beforehand.
std::optional<std::string> cli_pdf_password(const CliOptions& options) {
  if (options.pdfPassword) return options.pdfPassword;
  if (taken_pdf_password()) return taken_pdf_password();
  if (const char* env = std::getenv("PARAVONIX_PDF_PASSWORD"); env && *env) return std::string(env);
  return std::nullopt;
}

// Overwrites the password in the process's own argument memory, where process listings read it;
// its length stays visible. Arguments must be copied before this call, or the parser would read
// the x's as the password.
void blank_pdf_password_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    // After "--" the arguments are paths, so a file named like the option is left alone.
    if (std::strcmp(a, "--") == 0) return;
    if (std::strcmp(a, "--pdf-password") == 0 && i + 1 < argc) {
      ++i;
      std::memset(argv[i], 'x', std::strlen(argv[i]));
    } else if (std::strncmp(a, "--pdf-password=", 15) == 0) {
      // 15 is the length of "--pdf-password=", so the option's name stays readable and only what
      // follows is overwritten.
      std::memset(a + 15, 'x', std::strlen(a + 15));
    }
  }
}

std::expected<void, std::string> cli_detail::check_path_count(const std::vector<std::string>& paths, std::size_t most,
                                                              std::string_view usage) {
  if (paths.size() <= most) return {};
  // Only the paths beyond the limit are named: with most = 2 and the paths a, b and c, the message
  // lists c. The caller's usage text comes first.
  std::vector<std::string_view> extra(paths.begin() + static_cast<std::ptrdiff_t>(most), paths.end());
  std::vector<std::string> shown;
  for (std::string_view e : extra) shown.push_back(cli_name(e));
  return std::unexpected(fmt::format("{}; extra argument(s): {}", usage, fmt::join(shown, " ")));
}

std::expected<CliRunOutcome, std::string> run_cli(const CliOptions& options, const CliStdout& out) {
  // A path the mode does not take would be ignored without a word: the request is refused instead.
  std::expected<void, std::string> count;
  if (options.sync) count = check_path_count(options.positional, 2, "--sync expects <leftDir> <rightDir>");
  else if (options.merge)
    // A fourth path is the output only where --output does not name it.
    count = check_path_count(options.positional, options.output ? 3 : 4,
                             "--merge expects <left> <base> <right> (plus --output <path>)");
  else if (options.applyPatch)
    count = check_path_count(options.positional, 2, "--apply-patch expects <patchFile> <targetFile>");
  if (!count) return std::unexpected(std::move(count.error()));
  // The modes are tried in the same order as the count above, so if several are set, the one whose
  // paths were counted is the one that runs: sync, then merge, then patch.
  if (options.sync) return run_sync(options);
  if (options.merge) return run_merge(options, out);
  if (options.applyPatch) return run_apply_patch(options, out);
  return run_compare(options, out);
}

}  // namespace paravonix::app
