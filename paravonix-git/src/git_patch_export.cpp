// The patch export of a compare: git's patch, with untracked files written as intent-to-add files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "git_patch.hpp"
#include "git_read.hpp"
#include "git_refs.hpp"
#include "git_text.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/git/git_ops.hpp"

namespace paravonix::git {
namespace fs = std::filesystem;

std::string git_quote_path(std::string_view name) {
  bool needs = std::any_of(name.begin(), name.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F || c == '"' || c == '\\';
  });
  if (!needs) return std::string(name);
  std::string out = "\"";
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\{:03o}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

namespace {

std::string prefixed(std::string_view prefix, std::string_view path) {
  return git_quote_path(std::string(prefix) + std::string(path));
}

// One untracked file as git writes an intent-to-add file: mode line, bytes unchanged, and a TAB after
// a ---/+++ name holding a blank so that GNU patch does not cut the name there.
std::string untracked_section(const std::string& path, std::string_view bytes, bool added, bool exec) {
  std::string s = fmt::format("diff --git {} {}\n", prefixed("a/", path), prefixed("b/", path));
  s += fmt::format("{} file mode {}\n", added ? "new" : "deleted", exec ? "100755" : "100644");
  if (bytes.empty()) return s;
  const char* tab = path.find(' ') != std::string::npos ? "\t" : "";
  if (added) s += fmt::format("--- /dev/null\n+++ {}{}\n", prefixed("b/", path), tab);
  else s += fmt::format("--- {}{}\n+++ /dev/null\n", prefixed("a/", path), tab);
  std::size_t lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  const bool unterminated = bytes.back() != '\n';
  if (unterminated) ++lines;
  std::string range = lines == 1 ? "1" : fmt::format("1,{}", lines);
  s += added ? fmt::format("@@ -0,0 +{} @@\n", range) : fmt::format("@@ -{} +0,0 @@\n", range);
  const char mark = added ? '+' : '-';
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto nl = bytes.find('\n', start);
    s += mark;
    if (nl == std::string_view::npos) {
      s.append(bytes.substr(start));
      s += "\n\\ No newline at end of file\n";
      break;
    }
    s.append(bytes.substr(start, nl - start + 1));
    start = nl + 1;
  }
  return s;
}

CoreResult<std::string> read_working_file_capped(const fs::path& path, std::size_t size_hint) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
  auto bytes = read_fd_to_cap(fd, kContentCap, size_hint);
  if (bytes && bytes->size() > kContentCap)
    return std::unexpected(CoreError::too_large(
        fmt::format("{} 超过文本对比上限 {}MB / Exceeds text compare limit", core::display_path(path), 64)));
  return bytes;
}

}  // namespace

namespace {

// A private folder removed with everything in it when the run is over.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

CoreError patch_too_large() {
  return CoreError::too_large("导出补丁超过 128MB 上限 / Exported patch exceeds 128MB limit");
}

}  // namespace

// git writes the patch into a private file instead of a pipe: through a pipe every 4 KiB write of git wakes
// the reader, which cost about a third on top of git's own time. Standard output, not --output: git checks
// its standard output for write errors (a full disk) and fails, where an --output file is left cut short.
// The shell's file-size limit stops git at the cap, as the pipe reader did, so a huge diff never fills the disk.
CoreResult<std::string> run_git_patch(const fs::path& dir, const std::vector<std::string>& range, std::size_t cap,
                                      const std::vector<std::string>& mode_args) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  std::string templ = (tmp / "paravonix-patch-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return std::unexpected(CoreError::io(std::error_code(errno, std::generic_category())));
  TempFolder folder{templ};
  const fs::path file = folder.path / "diff.patch";

  core::ProcessSpec spec = core::build_git_command(dir);
  std::vector<std::string> git_args = std::move(spec.args);
  for (const char* a :
       {"diff", "--no-ext-diff", "--no-textconv", kNoSubmoduleWalk, "-M", "--src-prefix=a/", "--dst-prefix=b/"})
    git_args.emplace_back(a);
  git_args.insert(git_args.end(), mode_args.begin(), mode_args.end());
  git_args.insert(git_args.end(), range.begin(), range.end());
  // POSIX counts the limit in 512-byte blocks; one block more than the cap tells "at the cap" from "over it".
  spec.program = "sh";
  spec.args = {"-c", fmt::format("ulimit -f {} 2>/dev/null; exec git \"$@\" >\"$PARAVONIX_PATCH_FILE\"", cap / 512 + 1), "sh"};
  spec.env_set.emplace_back("PARAVONIX_PATCH_FILE", file.string());
  spec.args.insert(spec.args.end(), git_args.begin(), git_args.end());
  auto r = core::run_process(spec, std::size_t{1} << 20);
  if (!r) return std::unexpected(core::map_git_spawn_error(r.error()));
  if (r->exit_code == 127) return std::unexpected(core::map_git_spawn_error(std::make_error_code(std::errc::no_such_file_or_directory)));

  std::string out;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    if (static_cast<std::uint64_t>(st.st_size) > cap) {
      ::close(fd);
      return std::unexpected(patch_too_large());
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  const int open_errno = errno;
  if (fd >= 0) ::close(fd);
  if (r->exit_code != 0)
    return std::unexpected(CoreError::invalid_input(
        fmt::format("Git 差异计算失败 / git diff failed: {}", core::git_stderr_text(r->err))));
  if (fd < 0) return std::unexpected(CoreError::io(std::error_code(open_errno, std::generic_category())));
  return out;
}

namespace {

// Untracked files join a patch against the working tree as git writes intent-to-add files.
CoreResult<void> append_untracked_sections(const std::string& root, const std::vector<std::string>& untracked,
                                           bool added, std::string& patch) {
  for (const auto& p : untracked) {
    auto checked = validate_repo_relative_path(p);
    if (!checked) continue;
    auto full = resolve_inside_repository(root, *checked);
    if (!full) continue;
    struct stat st;
    if (::lstat(full->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kContentCap)
      continue;
    auto bytes = read_working_file_capped(*full, static_cast<std::size_t>(st.st_size));
    if (!bytes || core::looks_binary(*bytes)) continue;
    if (!patch.empty() && patch.back() != '\n') patch += '\n';
    patch += untracked_section(*checked, *bytes, added, (st.st_mode & S_IXUSR) != 0);
    if (patch.size() > kDiffCap) return std::unexpected(patch_too_large());
  }
  return {};
}

}  // namespace

CoreResult<std::string> export_git_diff_patch(const fs::path& repo, std::string_view left, std::string_view right) {
  auto bytes = export_git_diff_patch_bytes(repo, left, right);
  if (!bytes) return std::unexpected(bytes.error());
  if (core::is_valid_utf8(*bytes)) return std::move(*bytes);
  return lossy_utf8(*bytes);
}

CoreResult<std::string> export_git_diff_patch_bytes(const fs::path& repo, std::string_view left,
                                                    std::string_view right) {
  auto c = check_inputs(repo, left, right);
  if (!c) return std::unexpected(c.error());
  auto range = git_diff_range_args(c->left, c->right);
  if (!range) return std::string();
  const fs::path dir(c->root);
  // Pinned prefixes: a user's diff.noprefix or diff.mnemonicPrefix would make the patch unappliable with -p1.
  auto out = run_git_patch(dir, *range, kDiffCap);
  if (!out) return std::unexpected(out.error());
  std::string patch = std::move(*out);
  const bool lw = c->left == kWorkingTree, rw = c->right == kWorkingTree;
  if (lw == rw) return patch;
  if (auto a = append_untracked_sections(c->root, list_untracked_files(dir), rw, patch); !a) return std::unexpected(a.error());
  return patch;
}

CoreResult<GitCompareWithPatch> compare_git_refs_with_patch(const fs::path& repo, std::string_view left,
                                                            std::string_view right, bool three_dot) {
  auto c = check_inputs(repo, left, right);
  if (!c) return std::unexpected(c.error());
  std::optional<std::string> base;
  if (three_dot) {
    auto b = find_three_dot_merge_base(c->root, c->left, c->right);
    if (!b) return std::unexpected(b.error());
    base = std::move(*b);
  }
  GitCompareWithPatch out;
  std::vector<std::string> untracked;
  auto res = compare_checked(c->root, base ? *base : c->left, c->right, &out.patch, &untracked);
  if (!res) return std::unexpected(res.error());
  out.compare = std::move(*res);
  if (base) {
    out.compare.mergeBase = *base;
    out.compare.requestedLeftRef = c->left;
  }
  const bool lw = out.compare.leftRef == kWorkingTree, rw = out.compare.rightRef == kWorkingTree;
  if (lw != rw)
    if (auto a = append_untracked_sections(c->root, untracked, rw, out.patch); !a) return std::unexpected(a.error());
  return out;
}

}  // namespace paravonix::git
