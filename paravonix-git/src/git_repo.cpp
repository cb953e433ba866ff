// Repository checks, status and staging, the repository summary, commit search, history and conflict stages.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <future>
#include <unordered_set>

#include <fmt/format.h>

#include "git_text.hpp"
#include "git_worker.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/git/git_ops.hpp"

namespace paravonix::git {
namespace fs = std::filesystem;

namespace {

// Decodes one UTF-8 scalar at i (invalid bytes read as U+FFFD, one byte each).
char32_t next_scalar(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // n is the number of continuation bytes the lead byte promises, 0 for ASCII up to 3, or -1 for a
  // byte that cannot start a sequence. The caller must pass i < s.size(), as s[i] is read
  // unchecked.
  int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  // For n > 0 this catches a sequence cut off by the end of the text; the extra 1 keeps an ASCII
  // byte in the last position from being counted as cut off.
  if (n < 0 || i + static_cast<std::size_t>(n) >= s.size() + (n == 0 ? 1 : 0)) {
    ++i;
    return n == 0 ? c : 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. The
  // bytes E4 B8 AD give 4, then 0x138, then 0x4E2D.
  char32_t v = n == 0 ? c : c & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    // A broken sequence consumes just its lead byte, so the byte that broke it is decoded by the
    // next call. C3 0A reads as U+FFFD and then as a line feed, which the control check still
    // sees.
    if ((d & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    v = (v << 6) | (d & 0x3F);
  }
  i += static_cast<std::size_t>(n) + 1;
  return v;
}

// Covers C0, DEL and C1, so it must be given decoded scalars: the raw bytes 0x80 to 0x9F also
// occur inside ordinary multi-byte characters.
bool is_control_scalar(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

CoreResult<std::string> open_repo_arg(const fs::path& repo) { return open_git_repository(repo); }

}  // namespace

// ---------------------------------------------------------------- checks

CoreResult<std::string> open_git_repository(const fs::path& path) {
  // Turns a file or folder anywhere in a working tree into the display form of the repository's
  // top folder. The other operations here start with this call and run git in the folder it
  // returns.
  if (auto v = core::validate_user_path(path); !v) return std::unexpected(v.error());
  fs::path folder = path;
  struct stat st;
  // Git needs a folder to run in, so a regular file is replaced by its parent. The not-found error
  // below still names the path the caller gave.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) folder = path.has_parent_path() ? path.parent_path() : path;
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(CoreError::not_found(core::display_path(path)));
  auto r = run_git(folder, {"rev-parse", "--show-toplevel"});
  if (!r) return std::unexpected(r.error());
  if (r->exitCode != 0) {
    // Git's own message is the most useful detail; the folder stands in when git printed nothing.
    std::string err = core::git_stderr_text(r->stderr_bytes);
    if (err.empty()) err = core::display_path(folder);
    return std::unexpected(CoreError::invalid_input(fmt::format("不是有效的 Git 仓库 / Not a Git repository: {}", err)));
  }
  std::string top = trim_space(lossy_utf8(r->stdout_bytes));
  if (top.empty()) return std::unexpected(CoreError::invalid_input("无法解析 Git 仓库根目录 / Failed to resolve Git repository root"));
  std::error_code ec;
  // Resolves symbolic links so that one repository gets one spelling of its root. If that fails,
  // git's answer is used as it came.
  fs::path canon = fs::canonical(top, ec);
  return core::display_path(ec ? fs::path(top) : canon);
}

// Returns the trimmed ref, and callers must pass that result on, not their own input. The two
// pseudo refs leave early because they name the working tree and the index, not something git can
// look up.
CoreResult<std::string> validate_git_ref(std::string_view ref) {
  std::string t = trim_space(ref);
  if (t.empty()) return std::unexpected(CoreError::invalid_input("Git 引用不能为空 / Git ref cannot be empty"));
  if (t == kWorkingTree || t == kIndex) return t;
  // Refs are placed on git command lines ahead of the `--`, where a leading dash would be read as
  // an option.
  if (t.starts_with("-"))
    return std::unexpected(CoreError::invalid_input(fmt::format("非法的 Git 引用（不能以 '-' 开头）/ Invalid Git ref: {}", t)));
  // Two dots would turn a single ref into a range, as in `main..dev`.
  bool bad = t.find("..") != std::string::npos || t.find("::") != std::string::npos;
  // Goes scalar by scalar, not byte by byte, so that non-ASCII spaces such as U+3000 are found
  // while other non-ASCII names pass. The loop stops at the first bad scalar.
  for (std::size_t i = 0; !bad && i < t.size();) {
    char32_t c = next_scalar(t, i);
    bad = is_control_scalar(c) || is_unicode_space(c);
  }
  if (bad) return std::unexpected(CoreError::invalid_input(fmt::format("非法的 Git 引用 / Invalid Git ref: {}", t)));
  return t;
}

std::string to_forward_slashes(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Returns the path with forward slashes only, and callers must use this result. The checks run
// from the raw text to the converted one: `src\a.cpp` comes back as `src/a.cpp`, while `..\a.cpp`
// is refused because its separator has been converted by the time the components are compared.
CoreResult<std::string> validate_repo_relative_path(std::string_view rel) {
  if (trim_space(rel).empty())
    return std::unexpected(CoreError::invalid_input("文件路径不能为空 / Relative path cannot be empty"));
  // The explicit length is needed because the set begins with a NUL; built from the bare literal,
  // the view would be empty and nothing would match.
  if (rel.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
    return std::unexpected(CoreError::invalid_input("文件路径包含非法控制字符 / Path contains illegal control characters"));
  auto absolute = [&] {
    return std::unexpected(CoreError::permission_denied(fmt::format("拒绝绝对路径 / Absolute path rejected: {}", rel)));
  };
  // Drive ("C:\", "C:/") and UNC forms are absolute wherever the path came from.
  if (rel.size() >= 3 && std::isalpha(static_cast<unsigned char>(rel[0])) && rel[1] == ':' &&
      (rel[2] == '\\' || rel[2] == '/'))
    return absolute();
  if (rel.starts_with("\\\\")) return absolute();
  std::string conv = to_forward_slashes(rel);
  // Tested after the conversion, so a path with one leading backslash is refused as well.
  if (conv.starts_with("/")) return absolute();
  auto unsafe = [&] {
    return std::unexpected(
        CoreError::permission_denied(fmt::format("拒绝非法路径组件 / Unsafe path component rejected: {}", rel)));
  };
  // What is left here is a drive letter with no slash after the colon, such as `C:a.txt`, which is
  // relative to that drive's current folder and not to the repository.
  if (conv.size() >= 2 && std::isalpha(static_cast<unsigned char>(conv[0])) && conv[1] == ':') return unsafe();
  std::size_t start = 0;
  bool first = true;
  // The `<=` lets a trailing slash yield one last empty piece, after which the missing slash ends
  // the loop.
  while (start <= conv.size()) {
    auto slash = conv.find('/', start);
    std::string_view piece = std::string_view(conv).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Whole components are compared, so `a..b` passes and `a/../b` does not. A single dot is
    // refused only at the front: `./a` fails, `a/./b` passes.
    if (piece == ".." || (piece == "." && first)) return unsafe();
    if (!piece.empty()) first = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (auto v = core::validate_user_path(conv); !v) return std::unexpected(v.error());
  // A second pass looks for `.git` at any depth. Lowercasing ASCII letters makes `.GIT` match too,
  // since a case-insensitive file system would open the same folder. `.gitignore` is a different
  // component and passes.
  start = 0;
  while (start <= conv.size()) {
    auto slash = conv.find('/', start);
    std::string piece = conv.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::transform(piece.begin(), piece.end(), piece.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (piece == ".git")
      return std::unexpected(CoreError::permission_denied(
          fmt::format("拒绝访问 Git 内部路径 / Protected Git internal path rejected: {}", conv)));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return conv;
}

// Given a folder, git would act on everything beneath it, so an existing folder is refused here.
CoreResult<std::string> validate_single_file_path(const std::string& root, std::string_view rel) {
  auto checked = validate_repo_relative_path(rel);
  if (!checked) return checked;
  std::error_code ec;
  // With the error code overload a path that does not exist counts as no directory. That lets a
  // deleted file through, so its deletion can still be staged or unstaged.
  if (fs::is_directory(fs::path(root) / *checked, ec))
    return std::unexpected(CoreError::invalid_input(
        fmt::format("只能暂存 / 取消暂存单个文件 / Only single files can be staged or unstaged: {}", *checked)));
  return checked;
}

CoreResult<fs::path> resolve_inside_repository(const std::string& root, const std::string& rel) {
  return core::resolve_inside_repository(root, rel);
}

// False means that HEAD names no commit yet, as in a new repository. An error is returned only
// when git could not be run, so callers must check the result before its value.
CoreResult<bool> git_has_head(const std::string& root) {
  auto r = run_git(fs::path(root), {"rev-parse", "--verify", "--quiet", "HEAD"});
  if (!r) return std::unexpected(r.error());
  return r->exitCode == 0;
}

bool is_git_pseudo_ref(std::string_view ref) { return ref == kWorkingTree || ref == kIndex; }

// ---------------------------------------------------------------- status and staging

std::vector<GitStatusEntry> parse_porcelain_status(std::string_view out) {
  // With `-z` the records end in NUL and paths are not quoted, so names with spaces or line breaks
  // arrive whole.
  std::vector<std::string_view> recs = split_nul(out);
  std::vector<GitStatusEntry> list;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    std::string_view r = recs[i];
    // A usable record is two status letters, a space and at least one byte of path; anything
    // shorter or shaped differently is skipped.
    if (r.size() <= 3 || r[2] != ' ') continue;
    GitStatusEntry e;
    char x = r[0], y = r[1];
    e.indexStatus = std::string(1, x);
    e.worktreeStatus = std::string(1, y);
    e.path = lossy_utf8(r.substr(3));
    // A rename or copy puts its old path in the next record. `R  new.txt` followed by `old.txt`
    // gives one entry with both paths. The extra step is taken even when that record is empty, or
    // it would be read as an entry of its own.
    if (x == 'R' || x == 'C' || y == 'R' || y == 'C') {
      if (i + 1 < recs.size()) {
        if (!recs[i + 1].empty()) e.oldPath = lossy_utf8(recs[i + 1]);
        ++i;
      }
    }
    // These seven letter pairs are the unmerged states of the format. `AA` and `DD` look like
    // ordinary changes on both sides, so the pair has to be tested as a whole.
    static constexpr std::string_view kUnmerged[] = {"AA", "AU", "UA", "UD", "UU", "DU", "DD"};
    std::string xy{x, y};
    e.isConflicted = std::find(std::begin(kUnmerged), std::end(kUnmerged), xy) != std::end(kUnmerged);
    auto marks = [](char c) { return c != ' ' && c != '?' && c != '!'; };
    e.isStaged = marks(x) && !e.isConflicted;
    e.hasUnstaged = marks(y) && !e.isConflicted;
    e.isUntracked = x == '?' && y == '?';
    list.push_back(std::move(e));
  }
  return list;
}

CoreResult<std::vector<GitStatusEntry>> get_git_status_entries(const fs::path& repo) {
  auto root = open_repo_arg(repo);
  if (!root) return std::unexpected(root.error());
  // Turning optional locks off keeps this read from taking the index lock to refresh it, which
  // could make another git command fail. Listing all untracked files gives single files instead of
  // a new folder as one entry, which staging would refuse.
  auto r = run_git_with_env(fs::path(*root), {{"GIT_OPTIONAL_LOCKS", "0"}},
                            {"status", "--porcelain=v1", "-z", "--untracked-files=all", kNoSubmoduleWalk});
  if (!r) return std::unexpected(r.error());
  if (r->exitCode != 0)
    return std::unexpected(CoreError::internal(
        fmt::format("读取 Git 状态失败 / git status failed: {}", core::git_stderr_text(r->stderr_bytes))));
  return parse_porcelain_status(r->stdout_bytes);
}

namespace {
// Makes git take a path argument as a plain name. Without it a file called `*.c` would act as a
// pattern and select other files too.
const EnvPairs kLiteral = {{"GIT_LITERAL_PATHSPECS", "1"}};
}

CoreResult<void> stage_git_file(const fs::path& repo, std::string_view rel) {
  auto root = open_repo_arg(repo);
  if (!root) return std::unexpected(root.error());
  auto path = validate_single_file_path(*root, rel);
  if (!path) return std::unexpected(path.error());
  // Staging is a write the user asks for: the repository's clean filter runs as under git itself.
  auto r = run_git_writing(fs::path(*root), kLiteral, {"add", "--", *path});
  if (!r) return std::unexpected(r.error());
  if (r->exitCode != 0)
    return std::unexpected(CoreError::internal(
        fmt::format("暂存文件失败 / git add failed ({}): {}", *path, core::git_stderr_text(r->stderr_bytes))));
  return {};
}

// Puts the index entry back to its state in HEAD and leaves the file on disk alone. The command
// depends on whether HEAD exists and on whether the installed git knows `restore`.
CoreResult<void> unstage_git_file(const fs::path& repo, std::string_view rel) {
  auto root = open_repo_arg(repo);
  if (!root) return std::unexpected(root.error());
  auto path = validate_single_file_path(*root, rel);
  if (!path) return std::unexpected(path.error());
  auto head = git_has_head(*root);
  if (!head) return std::unexpected(head.error());
  const fs::path dir(*root);
  CoreResult<GitRunOutput> r;
  if (*head) {
    r = run_git_with_env(dir, kLiteral, {"restore", "--staged", "--", *path});
    if (r && r->exitCode != 0) {
      std::string low = core::git_stderr_text(r->stderr_bytes);
      std::transform(low.begin(), low.end(), low.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      // Only a git that does not know the command or its option gets the `reset` fallback, which
      // has the same effect on the index. Any other failure stays in r and is reported below.
      if (low.find("not a git command") != std::string::npos || low.find("unknown option") != std::string::npos)
        r = run_git_with_env(dir, kLiteral, {"reset", "--quiet", "HEAD", "--", *path});
    }
  } else {
    // Without a commit there is no earlier entry to restore, so the entry is removed from the
    // index; `--cached` keeps the file on disk. A path that is not in the index counts as success.
    r = run_git_with_env(dir, kLiteral, {"rm", "--cached", "--quiet", "--ignore-unmatch", "--", *path});
  }
  if (!r) return std::unexpected(r.error());
  if (r->exitCode != 0)
    return std::unexpected(CoreError::internal(
        fmt::format("取消暂存失败 / git unstage failed ({}): {}", *path, core::git_stderr_text(r->stderr_bytes))));
  return {};
}

// Overwrites the file on disk with the version from a ref or from the index, so local edits to it
// are lost.
CoreResult<void> checkout_git_file(const fs::path& repo, std::string_view source_ref, std::string_view rel) {
  auto root = open_repo_arg(repo);
  if (!root) return std::unexpected(root.error());
  auto ref = validate_git_ref(source_ref);
  if (!ref) return std::unexpected(ref.error());
  if (*ref == kWorkingTree)
    return std::unexpected(CoreError::invalid_input("不能从工作区自身检出文件 / Cannot checkout file from WORKING_TREE"));
  auto path = validate_repo_relative_path(rel);
  if (!path) return std::unexpected(path.error());
  // Only the error matters here: git receives the repository-relative path, not the resolved one.
  if (auto full = resolve_inside_repository(*root, *path); !full) return std::unexpected(full.error());
  std::vector<std::string> args = {"checkout"};
  // Without a ref, git checkout takes the file from the index, which is just what kIndex asks for.
  // With a ref, the index entry is updated along with the file.
  if (*ref != kIndex) args.push_back(*ref);
  args.insert(args.end(), {"--", *path});
  auto r = run_git_writing(fs::path(*root), kLiteral, args);
  if (!r) return std::unexpected(r.error());
  if (r->exitCode != 0)
    return std::unexpected(CoreError::internal(
        fmt::format("检出文件失败 ({0} -> {1}): {2} / Failed to check out the file ({0} -> {1}): {2}", *ref, *path,
                    core::git_stderr_text(r->stderr_bytes))));
  return {};
}

// ---------------------------------------------------------------- repository summary

namespace {

// Empty optional means that git did not run or reported failure; an empty string is a successful
// run with no output.
std::optional<std::string> git_trimmed_output(const fs::path& root, const std::vector<std::string>& args) {
  auto r = run_git(root, args);
  if (!r || r->exitCode != 0) return std::nullopt;
  return trim_space(lossy_utf8(r->stdout_bytes));
}

// Blank lines inside the text are kept, so callers skip them, but a final newline adds no extra
// line: `a\r\n\nb\n` gives `a`, an empty line and `b`.
std::vector<std::string> output_lines(std::string_view out) {
  std::string t = lossy_utf8(out);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < t.size()) {
    auto nl = t.find('\n', start);
    std::string line = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> parse_branch_lines(std::string_view out) {
  std::pair<std::vector<std::string>, std::vector<std::string>> lists;
  for (const auto& line : output_lines(out)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string full = line.substr(0, tab);
    std::string shrt = trim_space(std::string_view(line).substr(tab + 1));
    if (shrt.empty()) continue;
    // The full name decides the list, because a local branch may have a slash in its short name
    // and look like a remote one.
    if (full.starts_with("refs/heads/")) {
      lists.first.push_back(shrt);
    } else if (full.starts_with("refs/remotes/")) {
      // A remote's HEAD only points at one of its branches. Git can shorten
      // `refs/remotes/origin/HEAD` to plain `origin`, so both spellings are dropped.
      if (!shrt.ends_with("/HEAD") && shrt != "origin") lists.second.push_back(shrt);
    }
  }
  return lists;
}

std::vector<GitStashInfo> parse_stash_lines(std::string_view out) {
  std::vector<GitStashInfo> list;
  for (auto line : output_lines(out)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == '\r' || l.front() == '\n')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.remove_suffix(1);
    if (l.empty()) continue;
    std::string f[3];
    // The last field takes all the text that remains. When separators are missing, the later
    // fields stay empty, and only an empty first field drops the line.
    for (int i = 0; i < 3; ++i) {
      auto us = i < 2 ? l.find('\x1f') : std::string_view::npos;
      f[i] = trim_space(l.substr(0, us));
      if (us == std::string_view::npos) break;
      l.remove_prefix(us + 1);
    }
    if (f[0].empty()) continue;
    GitStashInfo s{f[0], "", f[1], f[2]};
    // `WIP on main: 1a2b3c4 Fix` gives branch `main` and subject `1a2b3c4 Fix`. A message without
    // such a prefix or without a colon keeps its full text as the subject and leaves the branch
    // empty.
    for (std::string_view prefix : {"WIP on ", "On "}) {
      if (!f[1].starts_with(prefix)) continue;
      std::string_view rest = std::string_view(f[1]).substr(prefix.size());
      auto colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      s.branch = trim_space(rest.substr(0, colon));
      std::string after = trim_space(rest.substr(colon + 1));
      s.subject = after.empty() ? f[1] : after;
      break;
    }
    list.push_back(std::move(s));
  }
  return list;
}

CoreResult<GitRepoInfo> inspect_git_repo(const fs::path& path) {
  auto top = open_git_repository(path);
  if (!top) return std::unexpected(top.error());
  const fs::path root(*top);
  using Head = std::pair<std::string, std::string>;
  using Status = std::pair<bool, std::vector<std::string>>;
  using Branches = std::pair<std::vector<std::string>, std::vector<std::string>>;
  // The six queries are independent and run at the same time, so the wait is about that of the
  // slowest. They capture root by reference, which holds because each future is joined before the
  // function returns.
  auto head = std::async(std::launch::async, [&]() -> Head {
    std::string sha = git_trimmed_output(root, {"rev-parse", "--short", "HEAD"}).value_or("");
    // Fails on a detached HEAD, where the short hash is shown in place of a branch. In a new
    // repository the hash is empty but the branch name is still found.
    auto branch = git_trimmed_output(root, {"symbolic-ref", "--short", "HEAD"});
    if (branch && !branch->empty()) return {sha, *branch};
    return {sha, sha.empty() ? "HEAD" : fmt::format("HEAD ({})", sha)};
  });
  auto status = std::async(std::launch::async, [&]() -> Status {
    // Only the presence of entries and the conflicted paths are used, so untracked folders need
    // not be expanded here. A failed run reads as not dirty.
    auto r = run_git_with_env(root, {{"GIT_OPTIONAL_LOCKS", "0"}}, {"status", "--porcelain=v1", "-z", kNoSubmoduleWalk});
    if (!r || r->exitCode != 0) return {false, {}};
    auto entries = parse_porcelain_status(r->stdout_bytes);
    Status s{!entries.empty(), {}};
    for (auto& e : entries)
      if (e.isConflicted) s.second.push_back(e.path);
    return s;
  });
  auto branches = std::async(std::launch::async, [&]() -> Branches {
    // The `%09` is the tab that parse_branch_lines splits on, so the two must change together. The
    // newest commit comes first.
    auto r = run_git(root, {"for-each-ref", "--sort=-committerdate", "--format=%(refname)%09%(refname:short)",
                            "refs/heads", "refs/remotes"});
    if (!r || r->exitCode != 0) return {};
    return parse_branch_lines(r->stdout_bytes);
  });
  auto tags = std::async(std::launch::async, [&]() -> std::vector<std::string> {
    auto r = run_git(root, {"for-each-ref", "--sort=-creatordate", "--format=%(refname:short)", "refs/tags"});
    if (!r || r->exitCode != 0) return {};
    std::vector<std::string> list;
    for (auto& l : output_lines(r->stdout_bytes))
      if (auto t = trim_space(l); !t.empty()) list.push_back(t);
    return list;
  });
  auto commits = std::async(std::launch::async, [&] { return git_log_commits(root, {}, {"-n", "40"}); });
  auto stashes = std::async(std::launch::async, [&]() -> std::vector<GitStashInfo> {
    // The three fields and their 0x1F separators must match what parse_stash_lines reads.
    auto r = run_git(root, {"stash", "list", "--format=%gd%x1f%gs%x1f%ci"});
    if (!r || r->exitCode != 0) return {};
    return parse_stash_lines(r->stdout_bytes);
  });
  GitRepoInfo info;
  info.repoRoot = *top;
  auto h = join_or(head, [] { return Head{"", "HEAD"}; });
  info.headShortSha = h.first;
  info.currentBranch = h.second;
  auto s = join_or(status, [] { return Status{}; });
  info.isDirty = s.first;
  info.conflictFiles = std::move(s.second);
  auto b = join_or(branches, [] { return Branches{}; });
  info.localBranches = std::move(b.first);
  info.remoteBranches = std::move(b.second);
  info.tags = join_or(tags, [] { return std::vector<std::string>{}; });
  info.commits = join_or(commits, [] { return std::vector<GitCommitInfo>{}; });
  info.stashes = join_or(stashes, [] { return std::vector<GitStashInfo>{}; });
  return info;
}

// ---------------------------------------------------------------- commit search and history

CoreResult<std::vector<GitCommitInfo>> search_git_commits(const fs::path& repo, std::string_view query, bool all_refs,
                                                          std::uint64_t max_count) {
  auto top = open_git_repository(repo);
  if (!top) return std::unexpected(top.error());
  const fs::path root(*top);
  std::string q = trim_space(query);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < q.size();) {
    // Counts scalars, not bytes, so 256 Chinese characters are accepted although they take 768
    // bytes.
    if (is_control_scalar(next_scalar(q, i)))
      return std::unexpected(CoreError::invalid_input("搜索内容包含非法控制字符 / Search query contains control characters"));
    ++chars;
  }
  if (chars > 256)
    return std::unexpected(CoreError::invalid_input(fmt::format("搜索内容过长（最多 {} 字符）/ Search query too long", 256)));
  if (max_count == 0) return std::vector<GitCommitInfo>{};
  auto head = git_has_head(*top);
  if (!head) return std::unexpected(head.error());
  // In a repository without commits a log from HEAD would be an error, so the search ends with an
  // empty list.
  if (!*head) return std::vector<GitCommitInfo>{};
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(max_count, 1000));
  const std::string count = std::to_string(limit);
  // HEAD is listed beside the branches and tags so that commits on a detached HEAD are found. The
  // closing `--` keeps git from reading a revision as a file name.
  std::vector<std::string> revs = all_refs ? std::vector<std::string>{"--branches", "--remotes", "--tags", "HEAD", "--"}
                                           : std::vector<std::string>{"HEAD", "--"};
  if (q.empty()) return search_log_commits(root, count, {}, revs);
  std::vector<GitCommitInfo> out;
  std::unordered_set<std::string> seen;
  // Takes commits in the order given, once per hash, until the limit is reached. Calls share the
  // set and the list, so whatever is accepted first keeps the front place: hash matches come
  // before text matches.
  auto accept = [&](const std::vector<GitCommitInfo>& list) {
    for (const auto& c : list) {
      if (out.size() >= limit) return;
      if (seen.insert(c.hash).second) out.push_back(c);
    }
  };
  // A query such as `beef` can be a hash prefix or a word, so the text search below runs as well.
  bool hex = q.size() >= 4 && q.size() <= 40 && std::all_of(q.begin(), q.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (hex) {
    // The suffix follows a tag to its commit and refuses trees and blobs.
    auto r = run_git(root, {"rev-parse", "--verify", "--quiet", q + "^{commit}"});
    if (!r) return std::unexpected(r.error());
    if (r->exitCode == 0) {
      std::string full = trim_space(lossy_utf8(r->stdout_bytes));
      // The count of 1 is needed because a log from this hash would go on to its ancestors.
      if (!full.empty()) accept(git_log_commits(root, {}, {"-n", "1", full, "--"}));
    } else {
      std::string err = core::git_stderr_text(r->stderr_bytes);
      std::transform(err.begin(), err.end(), err.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
      if (err.find("ambiguous") != std::string::npos) {
        auto d = run_git(root, {"rev-parse", "--disambiguate=" + q});
        if (d && d->exitCode == 0) {
          // Shows just the listed commits and not their history.
          std::vector<std::string> args = {"--no-walk", "--ignore-missing"};
          std::size_t n = 0;
          for (auto& l : output_lines(d->stdout_bytes)) {
            std::string t = trim_space(l);
            if (t.empty()) continue;
            // At most 16 candidates are passed on. n is then 17, but it is only compared with 0
            // afterwards.
            if (n++ == 16) break;
            args.push_back(t);
          }
          if (n > 0) {
            args.push_back("--");
            accept(git_log_commits(root, {}, args));
          }
        }
      }
    }
  }
  // The query is plain text: a dot matches a dot, not any character.
  const std::vector<std::string> base = {"--regexp-ignore-case", "--fixed-strings"};
  // Message and author need separate runs, since git requires both to match when they are given
  // together. Joining the flag and the query in one argument keeps a query with a leading dash
  // from becoming an option. The argument list is copied into the task because it dies with this
  // call.
  auto by = [&](std::string flag) {
    std::vector<std::string> a = base;
    a.push_back(flag + q);
    return std::async(std::launch::async, [&root, &count, &revs, a] { return search_log_commits(root, count, a, revs); });
  };
  auto msg_f = by("--grep=");
  auto author_f = by("--author=");
  auto msgs = join_or(msg_f, [] { return std::vector<GitCommitInfo>{}; });
  auto authors = join_or(author_f, [] { return std::vector<GitCommitInfo>{}; });
  std::vector<GitCommitInfo> merged;
  // Merges two lists that are each newest first, comparing the date texts; on a tie the message
  // match goes first. Messages dated 5 and 2 and an author match dated 4 come out as 5, 4, 2.
  std::size_t i = 0, j = 0;
  while (i < msgs.size() && j < authors.size()) {
    if (msgs[i].date < authors[j].date) merged.push_back(authors[j++]);
    else merged.push_back(msgs[i++]);
  }
  while (i < msgs.size()) merged.push_back(msgs[i++]);
  while (j < authors.size()) merged.push_back(authors[j++]);
  // A commit found by both runs is still in the list twice here; accept drops the repeat and cuts
  // the list to the limit.
  accept(merged);
  return out;
}

CoreResult<std::vector<GitCommitInfo>> get_git_file_history(const fs::path& repo, std::string_view rel,
                                                            std::uint64_t max_count) {
  auto top = open_git_repository(repo);
  if (!top) return std::unexpected(top.error());
  auto path = validate_repo_relative_path(rel);
  if (!path) return std::unexpected(path.error());
  if (max_count == 0) return std::vector<GitCommitInfo>{};
  // `--follow` carries the history across renames and works with exactly one path, which the
  // literal setting ensures.
  return git_log_commits(fs::path(*top), kLiteral,
                         {"--follow", "-n", std::to_string(std::min<std::uint64_t>(max_count, 1000)), "--", *path});
}

// ---------------------------------------------------------------- conflict stages

CoreResult<GitConflictStages> read_git_conflict_stages(const fs::path& repo, std::string_view rel) {
  auto top = open_git_repository(repo);
  if (!top) return std::unexpected(top.error());
  auto path = validate_repo_relative_path(rel);
  if (!path) return std::unexpected(path.error());
  auto full = resolve_inside_repository(*top, *path);
  if (!full) return std::unexpected(full.error());
  const fs::path root(*top);
  using R = CoreResult<std::string>;
  std::future<R> f[3];
  // Index stages count from 1: common ancestor, ours, theirs. s is captured by value because the
  // loop changes it while the tasks run.
  for (int s = 0; s < 3; ++s)
    f[s] = std::async(std::launch::async, [&root, &path, s] { return read_conflict_stage(root, *path, s + 1); });
  R r[3];
  for (int s = 0; s < 3; ++s)
    r[s] = join_or(f[s], [] {
      return R(std::unexpected(CoreError::internal(
          "读取 Git 冲突版本线程异常中断，请重试 / Git conflict stage worker terminated unexpectedly")));
    });
  // All three tasks have been joined by now; if several failed, the lowest stage's error is
  // returned.
  for (auto& x : r)
    if (!x) return std::unexpected(x.error());
  return GitConflictStages{*path, core::display_path(*full), std::move(*r[0]), std::move(*r[1]), std::move(*r[2])};
}

}  // namespace paravonix::git
