// Shared git queries over the core runner.
#include "paravonix/git/git_runner.hpp"
#include "paravonix/git/git_ops.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "git_read.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/text_file.hpp"
#include "paravonix/core/virtual_path.hpp"

namespace paravonix::git {
namespace {

// Asks git about a repository and turns its output into commit lists, path lists, diff bytes and
// file documents. The history queries funnel into git_log_commits, whose output format
// parse_log_records takes apart again, so those two must change together. The list-returning
// queries answer a failed git run with an empty list, while the diff, size and content functions
// return errors. Reading a file validates the root, the reference and the path first, then checks
// the size, and then fetches the content. No state is kept between calls.
std::string lossy(std::string_view b) { return core::decode_without_bom(core::utf8_encoding(), b); }

// The result is a view into the caller's bytes, so it lives no longer than they do. Input made up
// of trimmed characters is emptied by the first loop, and the second loop then does nothing.
std::string_view trim_chars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string trim_ws(std::string_view s) { return std::string(trim_chars(s, " \t\n\r\f\v")); }

}  // namespace

CoreResult<GitRunOutput> run_git(const WorkDir& work_dir, const std::vector<std::string>& args) {
  return run_git_with_env(work_dir, {}, args);
}

// Returns raw bytes, undecoded. The range arguments go last because they may carry a "--", after
// which git reads words as paths and no longer as options.
CoreResult<std::string> run_git_diff(const WorkDir& work_dir, const std::vector<std::string>& mode_args,
                                     const std::vector<std::string>& range_args) {
  // The first two options keep diff drivers and text converters from the repository's
  // configuration out of the output. -M reports a moved file as one rename instead of a deletion
  // and an addition.
  std::vector<std::string> args = {"diff", "--no-ext-diff", "--no-textconv", kNoSubmoduleWalk, "-M"};
  args.insert(args.end(), mode_args.begin(), mode_args.end());
  args.insert(args.end(), range_args.begin(), range_args.end());
  auto r = run_git_capped(work_dir, {}, args, kDiffCap, "git diff");
  if (!r) return std::unexpected(r.error());
  // Without --exit-code, git diff exits with 0 whether or not it found differences, so another
  // code means a real failure.
  if (r->exitCode != 0)
    return std::unexpected(
        CoreError::invalid_input(fmt::format("Git 差异计算失败 / git diff failed: {}", git_stderr_text(r->stderr_bytes))));
  // The buffer is a member of r, which a plain return would copy, and a diff can be large.
  return std::move(r->stdout_bytes);
}

CoreResult<std::string> run_git_numstat(const WorkDir& work_dir, const std::vector<std::string>& range_args) {
  // With -z, paths come unquoted and records end in NUL. A rename has an empty path in its record,
  // followed by the old and the new path as two pieces of their own.
  return run_git_diff(work_dir, {"--numstat", "-z"}, range_args);
}

// Records are separated by NUL and their five fields by 0x1f, in the order hash, short hash,
// author, date, subject that git_log_commits asks for.
std::vector<GitCommitInfo> parse_log_records(std::string_view out) {
  std::vector<GitCommitInfo> list;
  std::size_t start = 0;
  // The bound includes out.size(), so the end position is visited once more and gives an empty
  // piece. For "a\0b", start goes 0, 2, 4: both pieces are taken, and 4 is past the size of 3,
  // which ends the loop.
  while (start <= out.size()) {
    std::size_t nul = out.find('\0', start);
    std::string_view piece = out.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
    start = nul == std::string_view::npos ? out.size() + 1 : nul + 1;
    if (piece.empty()) continue;
    std::string rec = lossy(piece);
    std::string f[5];
    std::size_t pos = 0;
    // The fifth field takes the rest of the record without looking for a separator, so a 0x1f
    // inside a subject stays there. Fields that a short record lacks stay empty.
    for (int i = 0; i < 5; ++i) {
      // substr throws when its position is past the end. A position equal to the size is fine and
      // gives an empty field.
      if (pos > rec.size()) break;
      std::size_t us = i < 4 ? rec.find('\x1f', pos) : std::string::npos;
      f[i] = rec.substr(pos, us == std::string::npos ? std::string::npos : us - pos);
      pos = us == std::string::npos ? rec.size() + 1 : us + 1;
    }
    // Hash and subject lose only line ends, so leading spaces of a subject survive, while the
    // other three fields lose all surrounding ASCII whitespace.
    GitCommitInfo c{std::string(trim_chars(f[0], "\r\n")), trim_ws(f[1]), trim_ws(f[2]), trim_ws(f[3]),
                    std::string(trim_chars(f[4], "\r\n"))};
    if (c.hash.empty()) continue;
    list.push_back(std::move(c));
  }
  return list;
}

// Callers cannot tell a failed run from an empty history. A repository without commits, where git
// log fails, therefore simply has no commits.
std::vector<GitCommitInfo> git_log_commits(const WorkDir& work_dir, const EnvPairs& env,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> a = {"log", "-z", "--date=format:%Y-%m-%d %H:%M", "--format=%H%x1f%h%x1f%an%x1f%ad%x1f%s"};
  a.insert(a.end(), args.begin(), args.end());
  auto r = run_git_with_env(work_dir, env, a);
  if (!r || r->exitCode != 0) return {};
  return parse_log_records(r->stdout_bytes);
}

std::vector<GitCommitInfo> search_log_commits(const WorkDir& work_dir, const std::string& count,
                                              const std::vector<std::string>& search_args,
                                              const std::vector<std::string>& extra_args) {
  // extra_args come last, so that a "--" among them cannot turn the search options into paths.
  std::vector<std::string> a = {"-n", count};
  a.insert(a.end(), search_args.begin(), search_args.end());
  a.insert(a.end(), extra_args.begin(), extra_args.end());
  return git_log_commits(work_dir, {}, a);
}

std::vector<GitCommitInfo> list_commits_between(const WorkDir& work_dir, bool wanted, const std::string& left,
                                                const std::string& right) {
  if (!wanted) return {};
  // left..right lists what right has and left lacks. When right is an ancestor of left that is
  // empty, so the reversed range is tried. For diverged branches the first range has commits, and
  // those found only on the left are not listed.
  auto list = git_log_commits(work_dir, {}, {"-n", "100", left + ".." + right, "--"});
  if (list.empty()) list = git_log_commits(work_dir, {}, {"-n", "100", right + ".." + left, "--"});
  return list;
}

std::vector<std::string> list_untracked_files(const WorkDir& work_dir) {
  auto r = run_git(work_dir, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!r || r->exitCode != 0) return {};
  std::vector<std::string> out;
  std::string_view s = r->stdout_bytes;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nul = s.find('\0', start);
    // A last name without its NUL still counts: the end of the text stands in for the separator,
    // and start then passes the end and stops the loop.
    if (nul == std::string_view::npos) nul = s.size();
    if (nul > start) out.push_back(lossy(s.substr(start, nul - start)));
    start = nul + 1;
  }
  return out;
}

// Asks for the size alone, so an oversized object is refused before its content is fetched. When
// git cannot name the object or prints no number, the check passes and the caller's own read
// decides the outcome.
CoreResult<void> check_git_blob_size(const WorkDir& work_dir, const std::string& object_spec, std::string_view label) {
  auto r = run_git(work_dir, {"cat-file", "-s", object_spec});
  if (!r) return std::unexpected(r.error());
  if (r->exitCode != 0) return {};
  std::string t = trim_ws(lossy(r->stdout_bytes));
  std::string_view d = t;
  if (d.starts_with("+")) d.remove_prefix(1);
  if (d.empty()) return {};
  // The wide type lets the range test come after the multiplication. In 64 bits,
  // 18446744073709551616 would wrap to 0 and look like an empty file.
  unsigned __int128 v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return {};
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > UINT64_MAX) return {};
  }
  if (v > kContentCap)
    return std::unexpected(CoreError::too_large(fmt::format("{} 超过文本对比上限 64MB / Exceeds 64MB text compare limit", label)));
  return {};
}

// Stage 1 is the common base, 2 is ours and 3 is theirs, so stage 2 of a.txt is asked for as
// ":2:a.txt".
CoreResult<std::string> read_conflict_stage(const WorkDir& work_dir, const std::string& rel_path, int stage) {
  std::string spec = fmt::format(":{}:{}", stage, rel_path);
  std::string label = fmt::format("{} (stage {})", rel_path, stage);
  if (auto c = check_git_blob_size(work_dir, spec, label); !c) return std::unexpected(c.error());
  auto r = run_git_capped(work_dir, {}, {"show", "--no-textconv", spec}, kContentCap, label);
  if (!r) return std::unexpected(r.error());
  // A stage can be absent, as the base is when both sides added the file. It then reads as empty
  // text, not as an error.
  if (r->exitCode != 0) return std::string();
  return core::decode_text(std::string_view(r->stdout_bytes), std::nullopt).content;
}

namespace {

// Stands for a file that does not exist on one side, so a comparison can show it as empty text.
// The name is the part after the last slash: "src/a.c" gives "a.c", and a path without a slash is
// used whole.
core::TextFileDocument empty_git_document(std::string path, const std::string& rel, bool read_only) {
  core::TextFileDocument d;
  d.path = std::move(path);
  auto slash = rel.rfind('/');
  d.fileName = slash == std::string::npos ? rel : rel.substr(slash + 1);
  d.language = core::detect_language(rel);
  d.readOnly = read_only;
  return d;
}

CoreResult<core::TextFileDocument> document_from_bytes(std::string path, const std::string& rel, std::string_view bytes,
                                                      bool read_only, std::optional<std::int64_t> modified) {
  if (bytes.size() > kContentCap)
    return std::unexpected(CoreError::too_large(fmt::format("{} 超过文本对比上限 64MB / Exceeds 64MB text compare limit", rel)));
  core::TextFileDocument d = empty_git_document(std::move(path), rel, read_only);
  d.byteSize = bytes.size();
  d.modifiedMs = modified;
  // For these names the text is extracted from the bytes and is not the file's own content, so the
  // document becomes read-only even when the caller said it was writable.
  if (core::is_document_name(d.fileName)) {
    d.language = "plaintext";
    d.readOnly = true;
    if (auto r = core::fill_extracted_document(d, bytes, {std::nullopt, 15, true}); !r) return std::unexpected(r.error());
    return d;
  }
  core::fill_decoded_text(d, bytes, std::nullopt, rel);
  return d;
}

}  // namespace

// The two virtual names and the empty tree pass without running git. Everything else must lead to
// a tree.
CoreResult<void> check_git_ref_resolves(const std::filesystem::path& root, const std::string& ref) {
  if (ref == "WORKING_TREE" || ref == "INDEX" || ref == core::kEmptyTreeId) return {};
  // Callers check references first; one that reads as an option still never reaches git.
  if (ref.empty() || ref.front() == '-')
    return std::unexpected(CoreError::invalid_input(fmt::format("无效的 Git 引用 / Invalid Git ref: {}", ref)));
  // The ^{tree} suffix follows tags and commits to their tree, so a reference to a blob fails here
  // too.
  auto v = run_git(root, {"rev-parse", "--verify", "--quiet", ref + "^{tree}"});
  if (!v) return std::unexpected(v.error());
  // HEAD of a repository without commits names nothing yet, which is no error.
  if (v->exitCode == 0 || ref == "HEAD") return {};
  return std::unexpected(CoreError::not_found(fmt::format("无效的 Git 引用 / Invalid Git ref: {}", ref)));
}

CoreResult<core::TextFileDocument> read_git_file_at_ref(const std::string& repo_root, const std::string& git_ref,
                                                        const std::string& rel_path) {
  auto root_path = core::resolve_user_path(repo_root);
  if (!root_path) return std::unexpected(root_path.error());
  auto top = open_git_repository(*root_path);
  if (!top) return std::unexpected(top.error());
  auto checked_ref = validate_git_ref(git_ref);
  if (!checked_ref) return std::unexpected(checked_ref.error());
  const std::string& ref = *checked_ref;
  auto rel = validate_repo_relative_path(rel_path);
  if (!rel) return std::unexpected(rel.error());
  const std::filesystem::path root(*top);
  if (ref == "WORKING_TREE") {
    // The earlier path check sees only text. This one looks at the disk, where a symbolic link
    // could lead elsewhere.
    auto full = resolve_inside_repository(*top, *rel);
    if (!full) return std::unexpected(full.error());
    std::string path = core::display_path(*full);
    struct stat st;
    // A missing path and a folder both give an empty document, writable because it belongs to the
    // working tree.
    if (::stat(full->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return empty_git_document(path, *rel, false);
    if (static_cast<std::uint64_t>(st.st_size) > kContentCap)
      return std::unexpected(CoreError::too_large(fmt::format("{} 超过文本对比上限 64MB / Exceeds 64MB text compare limit", *rel)));
    // Should a FIFO take the file's place after stat, a blocking open would wait for a writer.
    // O_NONBLOCK returns at once.
    int fd = ::open(full->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
    auto bytes = read_fd_to_cap(fd, kContentCap, static_cast<std::size_t>(st.st_size));
    if (!bytes) return std::unexpected(bytes.error());
    // The file may have grown since stat, so the bytes actually read are measured again.
    if (bytes->size() > kContentCap)
      return std::unexpected(CoreError::too_large(fmt::format("{} 超过文本对比上限 {}MB / Exceeds text compare limit", path, 64)));
    return document_from_bytes(path, *rel, *bytes, core::is_read_only_mode(st.st_mode), core::modified_ms_of(st));
  }
  // This is a label, not a path on disk: README at HEAD in /r becomes "git::/r::HEAD::README".
  std::string path = fmt::format("git::{}::{}::{}", core::display_path(root), ref, *rel);
  if (ref == core::kEmptyTreeId) return empty_git_document(path, *rel, true);
  // An empty reference before the colon means the index, so ":a.c" is the staged file and
  // "HEAD:a.c" the committed one.
  const std::string spec = ref == "INDEX" ? ":" + *rel : ref + ":" + *rel;
  if (auto c = check_git_blob_size(root, spec, *rel); !c) return std::unexpected(c.error());
  // A folder at the reference is no file there: its tree listing is never shown as content.
  auto t = run_git(root, {"cat-file", "-t", spec});
  if (!t) return std::unexpected(t.error());
  if (t->exitCode == 0 && git_stderr_text(t->stdout_bytes) != "blob") return empty_git_document(path, *rel, true);
  auto r = run_git_capped(root, {}, {"show", "--no-textconv", spec}, kContentCap, *rel);
  if (!r) return std::unexpected(r.error());
  if (r->exitCode == 0) return document_from_bytes(path, *rel, r->stdout_bytes, true, std::nullopt);
  if (ref == "INDEX") return empty_git_document(path, *rel, true);
  // git show fails both for a file the reference lacks and for a reference that does not exist.
  // Resolving the reference alone separates them: the first gives an empty document, the second an
  // error.
  auto v = run_git(root, {"rev-parse", "--verify", "--quiet", ref + "^{tree}"});
  if (!v) return std::unexpected(v.error());
  if (v->exitCode == 0 || ref == "HEAD") return empty_git_document(path, *rel, true);
  return std::unexpected(CoreError::not_found(fmt::format("无效的 Git 引用 / Invalid Git ref: {}", ref)));
}

}  // namespace paravonix::git
