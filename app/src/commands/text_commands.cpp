// Commands that read text sources (local files, Git revisions, archive entries), save text, pick the
// kind of a comparison and serve large files in windows.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "commands/registry.hpp"
#include "commands/text_commands.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/large_text.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/text_file.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/core/write_target.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/git/git_runner.hpp"
#include "paravonix/git/git_ops.hpp"
#include "paravonix/remote/remote_path.hpp"
#include "remote_store/remote_store.hpp"

namespace paravonix::app {
namespace {

using core::CoreError;
using core::TextFileDocument;

// Reads and saves text behind one set of path forms: remote paths, Git revisions, archive entries
// and plain local files. Loading tests for a remote path first, then Git, then archive, and takes
// what is left as a local file; the routes that hold their bytes in memory share one builder for
// the resulting document. Saving accepts remote and plain paths and refuses the Git and archive
// forms. Helpers for local work return core errors, which the command layer turns into display
// strings, while the remote helpers already return strings. Successful saves by command are added
// to the audit log, and local ones are also recorded for the file watcher.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  // The result is a view into the caller's characters, so the string behind it must outlive every
  // use of it.
  return s;
}

std::string last_segment(std::string rel) {
  std::replace(rel.begin(), rel.end(), '\\', '/');
  auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Virtual content is held whole and limited to 64 MiB.
core::CoreResult<std::string> read_capped(const std::filesystem::path& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  // errno is read straight after the failed open, before another call can overwrite it.
  if (!f) return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
    // Stops once the limit has been passed, not when it is reached, so the result can exceed it by
    // up to one 64 KiB chunk. That excess is how the caller recognizes an oversized file; cutting
    // the text to the limit here would make it look like a complete one.
    if (out.size() > core::kVirtualContentLimit) break;
  }
  // fread returns 0 both at the end of the file and on failure, so the stream's error flag has to
  // tell them apart, and it must be read before the file is closed. A read that broke off midway
  // is thus an error, never a shortened text.
  bool err = std::ferror(f);
  std::fclose(f);
  if (err) return std::unexpected(CoreError::io(std::error_code(EIO, std::system_category())));
  return out;
}

// Builds a document from bytes already in memory. The file name decides the branch: document
// formats have their text extracted, everything else is decoded with the optional encoding label,
// and language_path is handed on with it.
core::CoreResult<TextFileDocument> virtual_document(const std::string& path, const std::string& file_name,
                                                   std::string_view bytes, std::optional<std::string_view> label,
                                                   const std::string& language_path, bool read_only,
                                                   const std::optional<std::string>& pdf_password) {
  TextFileDocument d;
  d.path = path;
  d.fileName = file_name;
  d.byteSize = bytes.size();
  d.readOnly = read_only;
  if (core::is_document_name(file_name)) {
    // Overrides the caller's choice, since extracted text is not the document's own content and
    // must not be saved back over it.
    d.readOnly = true;
    if (auto r = core::fill_extracted_document(d, bytes, {pdf_password, 15, true}); !r) return std::unexpected(r.error());
    return d;
  }
  core::fill_decoded_text(d, bytes, label, language_path);
  return d;
}

// Remote text: the bytes come from the profile's server and are read exactly as a local file's would be.
std::expected<TextFileDocument, std::string> read_remote_text_document(AppState& state, const std::string& path,
                                                                       const std::optional<std::string>& override,
                                                                       const std::optional<std::string>& password) {
  // Resolving the path yields the profile, its secret and the path on the server; the client can
  // be opened only with the first two. Each step returns its own error, so no connection is tried
  // for a path that doesn't resolve.
  auto r = resolve_remote_path(state.workspace_dir, state.portable, path);
  if (!r) return std::unexpected(r.error());
  auto client = remote::open_remote_client(r->profile, r->secret);
  if (!client) return std::unexpected(client.error());
  auto bytes = (*client)->read_file(r->path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string name = last_segment(r->path);
  std::optional<std::string_view> label;
  // The label is a view into override, which the caller keeps alive for the whole call.
  if (override) label = *override;
  // The document gets a path rebuilt from the profile id and the resolved path, not the text that
  // was passed in. Saving reports its path in the same form, so the two agree. The bare name also
  // serves as the language path.
  auto d = virtual_document(remote::remote_entry_path(r->profile.id, r->path), name, *bytes, label, name, false,
                            password);
  if (!d) return std::unexpected(core::display_core_error(d.error()));
  return std::move(*d);
}

std::expected<core::TextFileStats, std::string> save_remote_text_file(AppState& state, const std::string& path,
                                                                      const std::string& content,
                                                                      const std::string& encoding,
                                                                      const std::string& line_ending, bool with_bom) {
  auto r = resolve_remote_path(state.workspace_dir, state.portable, path);
  if (!r) return std::unexpected(r.error());
  // Extracted text written over the document would destroy it, as it would locally.
  if (core::is_document_name(r->path))
    return std::unexpected(core::display_core_error(CoreError::permission_denied(
        std::string(core::kTextDocumentTargetRefused))));
  // Checked before a connection is opened, so content the encoding can't represent fails with the
  // remote file untouched.
  if (auto ok = core::check_text_encodable(content, encoding); !ok)
    return std::unexpected(core::display_core_error(ok.error()));
  // The requested line ending is parsed and turned back into its standard name, so that the
  // encoding and the reported statistics use the same style.
  std::string style(core::line_ending_name(core::parse_line_ending(line_ending)));
  std::string bytes = core::encode_text_for_save(content, encoding, style, with_bom);
  auto client = remote::open_remote_client(r->profile, r->secret);
  if (!client) return std::unexpected(client.error());
  if (auto w = (*client)->write_file(r->path, bytes); !w) return std::unexpected(w.error());
  // The byte size comes from the encoded data, which can differ from the length of content through
  // the encoding, the line ends and the byte order mark.
  return core::describe_saved_text(remote::remote_entry_path(r->profile.id, r->path), content, encoding, style,
                                   with_bom, bytes.size());
}

}  // namespace

bool is_remote_path(std::string_view text) { return trim(text).starts_with("remote://"); }

// The form of the path alone decides; neither the file nor the Git reference is looked at.
// Surrounding blanks go first and then any quotes, so a path pasted with quotes is recognized too.
bool is_read_only_virtual_path(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return core::parse_git_virtual_path(t) || core::parse_archive_virtual_path(t);
}

std::uint64_t text_size_limit(AppState& state) {
  std::uint64_t mb = 64;
  if (auto guard = state.store.read()) {
    // The clamp covers only the user's value: 5 becomes 16 and 1000 becomes 512.
    mb = std::clamp<std::uint32_t>((*guard)->preferences.maxTextFileMb, 16, 512);
  } else {
    return 64 * core::kMiB;
  }
  // The policy can only lower the limit, and may take it below 16: a user value of 1000 with a
  // policy of 100 gives 100 MiB, and with a policy of 8 gives 8 MiB. A policy above the user's
  // value has no effect.
  if (state.policy.maxTextFileMb) mb = std::min<std::uint64_t>(*state.policy.maxTextFileMb, mb);
  return mb * core::kMiB;
}

// The form of the path picks the route. limit applies to plain files only; Git content read with
// an override and archive entries are held to the fixed virtual content limit. Remote paths must
// be sorted out by the caller, because there is no branch for them here.
core::CoreResult<TextFileDocument> read_local_text_document(const std::string& path,
                                                           const std::optional<std::string>& pdf_password,
                                                           const std::optional<std::string>& encoding_override,
                                                           std::uint64_t limit) {
  if (auto g = core::parse_git_virtual_path(path)) {
    std::string_view label = encoding_override ? trim(*encoding_override) : std::string_view();
    // An absent or blank override leaves the whole read to the Git module; the steps below are
    // needed only to decode the raw bytes with a chosen encoding.
    if (label.empty()) return git::read_git_file_at_ref(g->root, g->reference, g->relative);
    // Allow-missing reads a file absent at the reference as empty; a root outside any repository or a
    // reference Git does not know is still an error.
    auto root = core::resolve_user_path(g->root);
    if (!root) return std::unexpected(root.error());
    if (auto repo = git::open_git_repository(*root); !repo) return std::unexpected(repo.error());
    auto m = core::materialize_virtual_path(path, true);
    if (!m) return std::unexpected(m.error());
    // Needed because the allow-missing read above could otherwise pass off a mistyped reference as
    // an empty file.
    if (auto known = git::check_git_ref_resolves(*root, std::string(trim(g->reference))); !known)
      return std::unexpected(known.error());
    auto bytes = read_capped(m->path);
    if (!bytes) return std::unexpected(bytes.error());
    // read_capped doesn't report excess as an error, so its size has to be tested here. Exactly
    // the limit is still accepted.
    if (bytes->size() > core::kVirtualContentLimit)
      return std::unexpected(CoreError::too_large("Git 文件体积超过 64 MB 限制 / Git file exceeds 64 MB limit"));
    std::string rel = g->relative;
    // Forward slashes give the language path one form, whichever separator the virtual path was
    // written with.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // Only the working tree can be edited, as every other reference names stored content.
    // virtual_document may still make the result read-only for a document format.
    bool read_only = trim(g->reference) != "WORKING_TREE";
    return virtual_document(path, last_segment(rel), *bytes, label, rel, read_only, pdf_password);
  }
  if (auto a = core::parse_archive_virtual_path(path)) {
    auto archive = core::resolve_user_path(a->first);
    if (!archive) return std::unexpected(archive.error());
    // The entry path is normalized before the archive is read, so an unacceptable one fails early,
    // and the same normalized form gives the file name and the language path.
    auto entry = core::normalize_virtual_relative_path(a->second);
    if (!entry) return std::unexpected(entry.error());
    auto bytes = core::read_archive_entry(*archive, *entry);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > core::kVirtualContentLimit)
      return std::unexpected(CoreError::too_large("压缩包条目体积超过 64 MB 限制 / Archive entry exceeds 64 MB limit"));
    std::optional<std::string_view> label;
    if (encoding_override) label = *encoding_override;
    // Entries are always read-only, in line with save_local_text_file, which refuses archive
    // paths.
    return virtual_document(path, last_segment(*entry), *bytes, label, *entry, true, pdf_password);
  }
  auto p = core::resolve_user_path(path);
  if (!p) return std::unexpected(p.error());
  core::ReadTextOptions o;
  o.max_bytes = limit;
  o.encoding_override = encoding_override;
  o.pdf_password = pdf_password;
  return core::read_text_file(*p, o);
}

std::expected<TextFileDocument, std::string> load_text_document(AppState& state, const std::string& path,
                                                                const std::optional<std::string>& encoding_override,
                                                                const std::optional<std::string>& pdf_password) {
  // Must come before the local route, which would otherwise treat the remote address as a file
  // path.
  if (is_remote_path(path)) return read_remote_text_document(state, path, encoding_override, pdf_password);
  auto r = read_local_text_document(path, pdf_password, encoding_override, text_size_limit(state));
  if (!r) return std::unexpected(core::display_core_error(r.error()));
  return std::move(*r);
}

core::CoreResult<core::TextFileStats> save_local_text_file(const std::string& path, const std::string& content,
                                                          const std::string& encoding, const std::string& line_ending,
                                                          bool with_bom, const std::optional<std::string>& keep_bytes_of,
                                                          bool allow_invalid_bytes) {
  // Refused before the path is resolved or anything is written, so a Git or archive path can't end
  // up as the name of an ordinary file.
  if (is_read_only_virtual_path(path))
    return std::unexpected(CoreError::permission_denied(
        "无法直接覆盖只读虚拟路径（Git 历史版本或压缩包条目），请使用另存为 / Cannot overwrite read-only virtual path"));
  auto p = core::resolve_user_path(path);
  if (!p) return std::unexpected(p.error());
  core::SaveKeepOptions keep;
  keep.allowInvalid = allow_invalid_bytes;
  // Only a local file can lend its bytes; a virtual or remote one keeps nothing.
  if (keep_bytes_of && !keep_bytes_of->empty()) {
    // An empty path is set first and stays if the source is remote, virtual or can't be resolved,
    // so such a source never makes the save fail. When no source is named, or the name is empty,
    // the option keeps its default instead.
    keep.keepBytesOf = std::filesystem::path();
    if (!is_remote_path(*keep_bytes_of) && !is_read_only_virtual_path(*keep_bytes_of))
      if (auto k = core::resolve_user_path(*keep_bytes_of)) keep.keepBytesOf = std::move(*k);
  }
  return core::save_text_file(*p, content, encoding, line_ending, with_bom, keep);
}

void register_text_commands(CommandTable& table) {
  table.add("read_text_file_cmd", CommandMode::task, {"path", "encodingOverride", "pdfPassword"},
            [](AppState& state, std::string path, std::optional<std::string> encoding_override,
               std::optional<std::string> pdf_password) {
              return load_text_document(state, path, encoding_override, pdf_password);
            });
  table.add("read_archive_text_entry_cmd", CommandMode::task,
            {"archivePath", "entryRel", "encodingOverride", "pdfPassword"},
            [](AppState& state, std::string archive_path, std::string entry_rel,
               std::optional<std::string> encoding_override, std::optional<std::string> pdf_password) {
              // Joins the two parts into the virtual path form, so "a.zip" and "docs/x.txt" become
              // "a.zip!/docs/x.txt" and the entry takes the same route as any other text.
              return load_text_document(state, fmt::format("{}!/{}", archive_path, entry_rel), encoding_override,
                                        pdf_password);
            });
  table.add("save_text_file_cmd", CommandMode::task, CommandWrites::files,
            {"path", "content", "encoding", "lineEnding", "withBom", "keepBytesOf", "allowInvalidBytes"},
            [](AppState& state, std::string path, std::string content, std::string encoding, std::string line_ending,
               bool with_bom, std::optional<std::string> keep_bytes_of,
               std::optional<bool> allow_invalid_bytes) -> std::expected<core::TextFileStats, std::string> {
              // Remote saves return from this branch, ahead of the own-write records, which
              // concern files on the local disk.
              if (is_remote_path(path)) {
                auto r = save_remote_text_file(state, path, content, encoding, line_ending, with_bom);
                // Only a successful save is logged, under the path from the result and not the
                // text the caller sent.
                if (r) append_audit_entry(state, "save_text", "ok", {r->path},
                                          fmt::format("bytes={}, lines={}", r->byteSize, r->lineCount));
                return r;
              }
              // Before and after, so the watcher's echo of the write is covered whichever comes first.
              auto target = core::resolve_user_path(path);
              // A path that doesn't resolve is skipped here without an error; the save resolves it
              // again and reports the failure.
              if (target) record_own_write(state.file_watch->ownWrites, *target);
              auto r = save_local_text_file(path, content, encoding, line_ending, with_bom, keep_bytes_of,
                                            allow_invalid_bytes.value_or(false));
              // Comes before the result is checked, so a save that failed after touching the file
              // is recorded as well.
              if (target) record_own_write(state.file_watch->ownWrites, *target);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              append_audit_entry(state, "save_text", "ok", {r->path},
                                 fmt::format("bytes={}, lines={}", r->byteSize, r->lineCount));
              return std::move(*r);
            });
  table.add("detect_session_kind_cmd", CommandMode::task, {"leftPath", "rightPath", "basePath"},
            [](std::string left, std::string right,
               std::optional<std::string> base) -> std::expected<core::SessionKind, std::string> {
              std::optional<std::filesystem::path> b;
              // Without a base the optional stays empty, which keeps a two-way comparison distinct
              // from one whose base path is an empty string.
              if (base) b = std::filesystem::path(*base);
              return core::detect_session_kind(left, right, b);
            });
  table.add("read_large_text_window_cmd", CommandMode::task,
            {"leftPath", "rightPath", "windowIndex", "linesPerWindow", "leftEncoding", "rightEncoding"},
            [](std::string left, std::string right, std::uint64_t window_index,
               std::optional<std::uint64_t> lines_per_window, std::optional<std::string> left_encoding,
               std::optional<std::string> right_encoding) -> std::expected<core::LargeTextWindowPair, std::string> {
              // The window size and both encodings are passed on as optionals, so the choice made
              // for a missing one lies with the core reader and not with this command.
              auto r = core::read_large_text_window(left, right, window_index, lines_per_window, left_encoding,
                                                    right_encoding);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              return std::move(*r);
            });
  table.add("find_next_large_text_diff_window_cmd", CommandMode::task,
            {"leftPath", "rightPath", "fromWindow", "linesPerWindow"},
            [](std::string left, std::string right, std::uint64_t from_window,
               std::optional<std::uint64_t> lines_per_window) -> std::expected<std::optional<std::uint64_t>, std::string> {
              auto r = core::find_next_large_text_diff_window(left, right, from_window, lines_per_window);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              // Success can hold an empty optional, which is an answer without a window index and
              // not an error; the check above tests only the outer expected.
              return *r;
            });
}

}  // namespace paravonix::app
