// Revision, three-dot and commit compares.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "git_patch.hpp"
#include "git_read.hpp"
#include "git_refs.hpp"
#include "git_text.hpp"
#include "git_worker.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/git/git_ops.hpp"

namespace paravonix::git {
namespace fs = std::filesystem;

// Both runs of git in this code and the patch export take their revision arguments from here, so
// they agree on direction. Equal sides give nullopt, which callers turn into an empty result
// without running git.
std::optional<std::vector<std::string>> git_diff_range_args(const std::string& l, const std::string& r) {
  if (l == r) return std::nullopt;
  std::vector<std::string> a;
  const bool lw = l == kWorkingTree, rw = r == kWorkingTree, li = l == kIndex, ri = r == kIndex;
  // git diff puts the working tree, or the index with --cached, on the new side. When the caller
  // wants it on the left, -R swaps the sides: index against commit X becomes `--cached -R X`,
  // while commit X against index is `--cached X`.
  if (lw && ri) a = {"-R"};
  else if (lw) a = {"-R", r};
  else if (li && rw) a = {};
  else if (rw) a = {l};
  else if (li) a = {"--cached", "-R", r};
  else if (ri) a = {"--cached", l};
  else a = {l, r};
  // The closing `--` keeps git from reading a revision as a path, and lets mark_unchanged_binaries
  // append path names straight after the range.
  a.push_back("--");
  return a;
}

// Walks the NUL-separated fields by status letter: R and C own three fields (status, old path, new
// path), the others two. So `R100`, `a`, `b` gives path b, oldPath a, renamed. An entry cut off at
// the end of the output is dropped.
std::vector<NameStatusEntry> parse_name_status(std::string_view out) {
  std::vector<std::string> t;
  for (auto p : split_nul(out)) t.push_back(lossy_utf8(p));
  std::vector<NameStatusEntry> list;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::string& s = t[i];
    if (s.empty()) {
      ++i;
      continue;
    }
    // A copy leaves its source in place, so it is reported as added, yet it still carries the
    // source as oldPath.
    if (s[0] == 'R' || s[0] == 'C') {
      if (i + 2 < t.size())
        list.push_back({t[i + 2], t[i + 1], s[0] == 'R' ? GitChangeStatus::renamed : GitChangeStatus::added});
      i += 3;
      continue;
    }
    if (i + 1 < t.size()) {
      // Letters without a case of their own, such as M or U, end up as modified.
      GitChangeStatus st = s[0] == 'T'   ? GitChangeStatus::typeChanged
                           : s[0] == 'D' ? GitChangeStatus::deleted
                           : s[0] == 'A' ? GitChangeStatus::added
                                         : GitChangeStatus::modified;
      list.push_back({t[i + 1], std::nullopt, st});
    }
    i += 2;
  }
  return list;
}

namespace {

// Empty, non-numeric or too large text counts as 0 instead of failing the whole listing.
std::uint64_t parse_count(std::string_view s) {
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    // Checked before the multiplication, so that v * 10 + 9 can't wrap around.
    if (v > (UINT64_MAX - 9) / 10) return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

// Reads `adds TAB dels TAB path` fields. With -z a rename leaves the path empty and puts the old
// and new names in the next two fields, so `3 TAB 1 TAB`, `a`, `b` is listed as b with 3 additions
// and 1 deletion.
std::vector<std::pair<std::string, NumstatCounts>> parse_numstat(std::string_view out) {
  std::vector<std::string> t;
  for (auto p : split_nul(out)) t.push_back(lossy_utf8(p));
  std::vector<std::pair<std::string, NumstatCounts>> list;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::string& s = t[i];
    if (s.empty()) {
      ++i;
      continue;
    }
    // Only the first two tabs separate columns; a later one belongs to the file name.
    auto tab1 = s.find('\t');
    auto tab2 = tab1 == std::string::npos ? std::string::npos : s.find('\t', tab1 + 1);
    std::string a = s.substr(0, tab1);
    std::string d = tab1 == std::string::npos ? "" : s.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1);
    std::string path = tab2 == std::string::npos ? "" : s.substr(tab2 + 1);
    NumstatCounts c;
    // git writes `-` in place of both counts for a binary file, which must not be taken for a zero
    // count.
    if (a == "-" || d == "-") c.binary = true;
    else c = {parse_count(a), parse_count(d), false};
    // Keyed by the new name, the same key that parse_name_status gives in path, so compare_checked
    // can join the two lists.
    if (path.empty()) {
      if (i + 2 < t.size()) list.emplace_back(t[i + 2], c);
      i += 3;
    } else {
      list.emplace_back(std::move(path), c);
      ++i;
    }
  }
  return list;
}

namespace {

// The default value, no lines and not binary, is also the answer for a file that can't be checked,
// opened or read.
struct LineCount {
  std::uint64_t lines = 0;
  bool binary = false;
};

// git diff leaves untracked files out, so their lines are counted here. The path is validated and
// resolved inside the repository before the file is touched.
LineCount count_untracked_lines(const std::string& root, const std::string& rel) {
  auto checked = validate_repo_relative_path(rel);
  if (!checked) return {};
  auto full = resolve_inside_repository(root, *checked);
  if (!full) return {};
  struct stat st;
  if (::lstat(full->c_str(), &st) != 0) return {};
  // lstat doesn't follow links, so a symbolic link, like anything else that isn't a regular file,
  // is shown as binary with no lines. The same goes for a file above the cap.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kContentCap) return {0, true};
  // O_NOFOLLOW makes the open fail if the path has become a symbolic link since the lstat.
  int fd = ::open(full->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string buf(65'536, '\0');
  auto read_some = [&](std::size_t want) -> ssize_t {
    while (true) {
      ssize_t n = ::read(fd, buf.data(), want);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  };
  // The first block is kept small because it alone decides whether the file looks binary. It stays
  // in buf, and the loop below counts it before reading on.
  ssize_t n = read_some(8'192);
  if (n <= 0) {
    ::close(fd);
    return {};
  }
  if (core::looks_binary(std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
    ::close(fd);
    return {0, true};
  }
  std::uint64_t total = 0, feeds = 0;
  char last = 0;
  while (n > 0) {
    total += static_cast<std::uint64_t>(n);
    // The size was checked above, but the file may grow while it is being read.
    if (total > kContentCap) {
      ::close(fd);
      return {0, true};
    }
    feeds += static_cast<std::uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
    last = buf[static_cast<std::size_t>(n) - 1];
    n = read_some(buf.size());
  }
  ::close(fd);
  // A last line without a newline still counts: "a\nb" has one newline and gives 2, "a\n" gives 1.
  return {feeds + (last != '\n' ? 1 : 0), false};
}

}  // namespace

namespace {

// A file's counts and the binary mark, the way `--numstat` gives them.
using CountMap = std::unordered_map<std::string, NumstatCounts>;

// If a path occurs twice, the later counts replace the earlier ones.
CountMap count_map(std::string_view numstat) {
  CountMap counts;
  for (auto& [p, c] : parse_numstat(numstat)) counts[p] = c;
  return counts;
}

}  // namespace

// Splits the output of `-p --raw -z` into its records and the patch behind them. The return value
// has the form of `--name-status -z`, so parse_name_status can read it; records gets one item per
// entry in the same order, and patch_at is the offset of the patch. On nullopt, records may
// already hold some items and patch_at is not set.
std::optional<std::string> split_raw_records(std::string_view out, std::vector<GitRawRecord>& records,
                                             std::size_t& patch_at) {
  std::string ns;
  std::size_t pos = 0;
  while (pos < out.size()) {
    // A NUL where a record would start is the separator between the raw part and the patch.
    if (out[pos] == '\0') {
      patch_at = pos + 1;
      return ns;
    }
    if (out[pos] != ':') return std::nullopt;
    const auto head_end = out.find('\0', pos);
    if (head_end == std::string_view::npos) return std::nullopt;
    std::string_view head = out.substr(pos + 1, head_end - pos - 1);
    GitRawRecord r;
    std::string* fields[] = {&r.old_mode, &r.new_mode, &r.old_blob, &r.new_blob, &r.status};
    // The first four fields end at a blank; the fifth, the status, takes whatever is left, such as
    // `M` or `R100`.
    for (std::size_t k = 0; k < 5; ++k) {
      const auto sp = k < 4 ? head.find(' ') : head.size();
      if (sp == std::string_view::npos) return std::nullopt;
      *fields[k] = std::string(head.substr(0, sp));
      // For the last field sp + 1 is past the end of head, hence the min.
      head.remove_prefix(std::min(head.size(), sp + 1));
    }
    if (r.status.empty()) return std::nullopt;
    pos = head_end + 1;
    // Renames and copies are followed by two paths. Taking only one would make the next path look
    // like the start of a record.
    const int names = r.status[0] == 'R' || r.status[0] == 'C' ? 2 : 1;
    ns += r.status;
    ns += '\0';
    for (int k = 0; k < names; ++k) {
      const auto end = out.find('\0', pos);
      if (end == std::string_view::npos) return std::nullopt;
      // The closing NUL is copied along, as parse_name_status relies on it to separate the fields.
      ns.append(out.substr(pos, end - pos + 1));
      pos = end + 1;
    }
    records.push_back(std::move(r));
  }
  // No separator was met, so there is no patch text and patch_at points at the end.
  patch_at = out.size();
  return ns;
}

namespace {

// Takes the digits off the front of s. It stops after 18, which always fit in 64 bits; digits
// beyond that stay in s and make the checks in read_hunk_head fail.
bool read_count(std::string_view& s, std::uint64_t& v) {
  std::size_t n = 0;
  v = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 18) v = v * 10 + static_cast<std::uint64_t>(s[n++] - '0');
  s.remove_prefix(n);
  return n > 0;
}

// "a[,b]": the line count `b`, 1 when it is left out.
bool read_range(std::string_view& s, std::uint64_t& lines) {
  // The start line has to be parsed to get past it, but its value isn't used.
  std::uint64_t start = 0;
  if (!read_count(s, start)) return false;
  lines = 1;
  if (!s.starts_with(",")) return true;
  s.remove_prefix(1);
  return read_count(s, lines);
}

// "@@ -a[,b] +c[,d] @@": the old and the new line counts of the hunk.
bool read_hunk_head(std::string_view line, std::uint64_t& old_lines, std::uint64_t& new_lines) {
  if (!line.starts_with("@@ -")) return false;
  line.remove_prefix(4);
  if (!read_range(line, old_lines)) return false;
  if (!line.starts_with(" +")) return false;
  line.remove_prefix(2);
  if (!read_range(line, new_lines)) return false;
  return line.starts_with(" @@");
}

}  // namespace

// Counted inside hunks by their heads, so a content line that looks like a header is still content.
std::optional<std::vector<NumstatCounts>> count_patch_sections(std::string_view patch) {
  // One item per `diff --git` section, in patch order. For `@@ -1,2 +1,3 @@` the hunk stays open
  // until 2 old and 3 new lines are used up: one context line, one `-` and two `+` lines do that
  // and give 2 additions and 1 deletion. nullopt means the text doesn't fit its own heads, and the
  // caller then asks git for the numbers.
  std::vector<NumstatCounts> out;
  std::uint64_t old_left = 0, new_left = 0;
  std::size_t pos = 0;
  while (pos < patch.size()) {
    auto nl = patch.find('\n', pos);
    // A last line without a newline is still handled; pos then passes the end and stops the loop.
    if (nl == std::string_view::npos) nl = patch.size();
    const std::string_view line = patch.substr(pos, nl - pos);
    pos = nl + 1;
    if (old_left > 0 || new_left > 0) {
      const char c = line.empty() ? ' ' : line[0];  // diff.suppressBlankEmpty writes an empty context line bare
      if (c == '\\') continue;
      // These two checks come before the decrements, since an unsigned count at 0 would wrap and
      // the hunk would swallow the rest of the patch.
      if ((c == ' ' || c == '-') && old_left == 0) return std::nullopt;
      if ((c == ' ' || c == '+') && new_left == 0) return std::nullopt;
      if (c == ' ') --old_left, --new_left;
      else if (c == '-') --old_left, ++out.back().deletions;
      else if (c == '+') --new_left, ++out.back().additions;
      else return std::nullopt;
      continue;
    }
    if (line.starts_with("diff --git ")) {
      out.emplace_back();
      continue;
    }
    // Nothing but a section start may come first, which also guarantees that out.back() exists
    // inside hunks.
    if (out.empty()) return std::nullopt;
    if (line.starts_with("@@ -")) {
      if (!read_hunk_head(line, old_left, new_left)) return std::nullopt;
    } else if (line.starts_with("Binary files ") || line == "GIT binary patch") {
      out.back().binary = true;
    }
  }
  // The patch ended in the middle of a hunk, so the counts can't be complete.
  if (old_left > 0 || new_left > 0) return std::nullopt;
  return out;
}

namespace {

// Tests only for a character other than '0', so the length of the name doesn't matter.
bool is_zero_blob(std::string_view b) { return b.find_first_not_of('0') == std::string_view::npos; }

// `--numstat` marks a file binary from its content and attributes even where the content did not change, which
// the patch does not show: those few files are asked of git by name, in batches that stay far below ARG_MAX.
CoreResult<void> mark_unchanged_binaries(const fs::path& dir, const std::vector<std::string>& range,
                                         const std::vector<NameStatusEntry>& entries, const std::vector<std::size_t>& which,
                                         CountMap& counts) {
  std::size_t k = 0;
  while (k < which.size()) {
    // With --literal-pathspecs a file name holding `*` or starting with `:` matches only itself.
    std::vector<std::string> args = {"--literal-pathspecs", "diff", "--no-ext-diff", "--no-textconv",
                                     kNoSubmoduleWalk, "-M", "--numstat", "-z"};
    args.insert(args.end(), range.begin(), range.end());
    std::size_t bytes = 0;
    // The size is tested before an entry is added, so each batch takes at least one entry and the
    // outer loop moves on even with a very long path.
    for (; k < which.size() && bytes < 64 * 1024; ++k) {
      const auto& e = entries[which[k]];
      // Both names of a rename are passed; with the new one alone git would see an added file and
      // not a pair.
      if (e.oldPath) args.push_back(*e.oldPath), bytes += e.oldPath->size();
      args.push_back(e.path);
      bytes += e.path.size();
    }
    auto r = run_git_capped(dir, {}, args, kDiffCap, "git diff");
    if (!r) return std::unexpected(r.error());
    if (r->exitCode != 0)
      return std::unexpected(
          CoreError::invalid_input(fmt::format("Git 差异计算失败 / git diff failed: {}", git_stderr_text(r->stderr_bytes))));
    // Only the binary mark is taken over; the line counts from the patch stay as they are.
    for (auto& [p, c] : parse_numstat(r->stdout_bytes))
      if (auto it = counts.find(p); it != counts.end()) it->second.binary = c.binary;
  }
  return {};
}

}  // namespace

CoreResult<GitCompareResult> compare_checked(const std::string& root, const std::string& left, const std::string& right,
                                             std::string* patch_out, std::vector<std::string>* untracked_out) {
  // Expects a root and refs that have been checked already. With patch_out set, file list, counts
  // and patch come from one git run where possible; without it, two git runs supply names and
  // counts. Untracked files are merged in afterwards. untracked_out hands the same list to the
  // patch export, so that it needn't list them again.
  GitCompareResult res;
  res.repoRoot = root;
  res.leftRef = left;
  res.rightRef = right;
  const bool want_commits = left != right && !is_git_pseudo_ref(left) && !is_git_pseudo_ref(right) &&
                            left != kEmptyTree && right != kEmptyTree;
  // Untracked files exist only in the working tree, so they matter when exactly one side is the
  // working tree.
  const bool want_untracked = (left == kWorkingTree) != (right == kWorkingTree);
  const bool any_wt = left == kWorkingTree || right == kWorkingTree;
  const bool right_wt = right == kWorkingTree;
  auto range = git_diff_range_args(left, right);
  if (!range) return res;
  const fs::path dir(root);
  auto worker_died = [] {
    return CoreResult<std::string>(std::unexpected(
        CoreError::internal("Git 差异计算线程异常中断，请重试 / Git diff worker terminated unexpectedly")));
  };
  // The tasks capture locals by reference. That holds on the early error returns too, because a
  // future from std::async waits for its task when destroyed, before the locals declared above it
  // go.
  auto un_f = std::async(std::launch::async, [&] {
    return want_untracked ? list_untracked_files(dir) : std::vector<std::string>{};
  });
  auto log_f = std::async(std::launch::async, [&] { return list_commits_between(dir, want_commits, left, right); });
  std::string ns_text;
  CountMap counts;
  if (!patch_out) {
    auto ns_f = std::async(std::launch::async, [&] { return run_git_diff(dir, {"--name-status", "-z"}, *range); });
    auto num_f = std::async(std::launch::async, [&] { return run_git_numstat(dir, *range); });
    auto ns = join_or(ns_f, worker_died);
    auto num = join_or(num_f, worker_died);
    if (!ns) return std::unexpected(ns.error());
    if (!num) return std::unexpected(num.error());
    ns_text = std::move(*ns);
    counts = count_map(*num);
  } else {
    std::future<CoreResult<std::string>> num_f;
    // Counts are never taken from the patch when the working tree is involved, so numstat starts
    // now and runs beside the patch.
    if (any_wt) num_f = std::async(std::launch::async, [&] { return run_git_numstat(dir, *range); });
    auto out = run_git_patch(dir, *range, kDiffCap, {"-p", "--raw", "-z"});
    // num_f is empty unless the working tree takes part, and waiting on an empty future is
    // undefined.
    if (num_f.valid()) num_f.wait();
    if (!out) return std::unexpected(out.error());
    std::vector<GitRawRecord> records;
    std::size_t patch_at = 0;
    auto ns = split_raw_records(*out, records, patch_at);
    if (!ns)
      return std::unexpected(CoreError::internal("无法读取 git diff 的输出 / Unreadable git diff output"));
    ns_text = std::move(*ns);
    // A view into *out, to be used only before the erase further down.
    const std::string_view patch = std::string_view(*out).substr(patch_at);
    const auto entries = parse_name_status(ns_text);
    // Counts are matched to entries by position, which works only if each entry has exactly one
    // patch section. Type changes, unmerged or unknown entries and submodules (mode 160000) may
    // not, so one of them sends the whole compare to numstat.
    bool from_patch = !any_wt && entries.size() == records.size();
    for (const auto& r : records)
      from_patch = from_patch && r.status[0] != 'T' && r.status[0] != 'U' && r.status[0] != 'X' &&
                   r.old_mode != "160000" && r.new_mode != "160000";
    std::optional<std::vector<NumstatCounts>> sections;
    if (from_patch) sections = count_patch_sections(patch);
    if (sections && sections->size() == entries.size()) {
      std::vector<std::size_t> unchanged;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        counts[entries[i].path] = (*sections)[i];
        const auto& r = records[i];
        // The same blob on both sides, as after a pure rename or a mode change, leaves no content
        // in the patch to show whether the file is binary. Zero names identify no blob and are
        // left out.
        if (r.old_blob == r.new_blob && !is_zero_blob(r.old_blob) && !(*sections)[i].binary) unchanged.push_back(i);
      }
      if (auto m = mark_unchanged_binaries(dir, *range, entries, unchanged, counts); !m) return std::unexpected(m.error());
    } else {
      // Uses the run started above if there is one, otherwise starts numstat only now.
      auto num = num_f.valid() ? join_or(num_f, worker_died) : run_git_numstat(dir, *range);
      if (!num) return std::unexpected(num.error());
      counts = count_map(*num);
    }
    // Drops the raw records and their separator, so the caller gets plain patch text.
    out->erase(0, patch_at);
    *patch_out = std::move(*out);
  }
  // Both fallbacks here are empty lists, unlike worker_died, which reports an error.
  auto untracked = join_or(un_f, [] { return std::vector<std::string>{}; });
  res.commits = join_or(log_f, [] { return std::vector<GitCommitInfo>{}; });
  if (untracked_out) *untracked_out = untracked;
  std::unordered_set<std::string> listed;
  for (auto& e : parse_name_status(ns_text)) {
    GitChangedFile f{e.path, e.oldPath, e.status, 0, 0, false};
    // Joined on the new path; a file without counts keeps zeros.
    if (auto it = counts.find(e.path); it != counts.end()) {
      f.additions = it->second.additions;
      f.deletions = it->second.deletions;
      f.isBinary = it->second.binary;
    }
    listed.insert(e.path);
    res.files.push_back(std::move(f));
  }
  for (auto& p : untracked) {
    // A path can be in the diff and untracked at once, for instance after `git rm --cached`. The
    // entry from the diff wins, and duplicates are skipped.
    if (!listed.insert(p).second) continue;
    LineCount lc = count_untracked_lines(root, p);
    // An untracked file exists only on the working-tree side: on the right it is added and its
    // lines are additions, on the left it is deleted and they are deletions.
    GitChangedFile f{p, std::nullopt, right_wt ? GitChangeStatus::added : GitChangeStatus::deleted, 0, 0, lc.binary};
    (right_wt ? f.additions : f.deletions) = lc.lines;
    res.files.push_back(std::move(f));
  }
  std::vector<std::pair<std::string, GitChangedFile>> keyed;
  keyed.reserve(res.files.size());
  // Lower-casing once per file spares doing it in each comparison. std::move here is only a cast,
  // so f.path is still intact when the key is made.
  for (auto& f : res.files) keyed.emplace_back(core::unicode_lower(f.path), std::move(f));
  // Names that differ only in case have equal keys and keep their order, files from the diff
  // before untracked ones.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  res.files.clear();
  for (auto& [k, f] : keyed) {
    auto& s = res.stats;
    ++s.totalFiles;
    switch (f.status) {
      case GitChangeStatus::added: ++s.added; break;
      case GitChangeStatus::modified: ++s.modified; break;
      case GitChangeStatus::deleted: ++s.deleted; break;
      case GitChangeStatus::renamed: ++s.renamed; break;
      case GitChangeStatus::typeChanged: ++s.typeChanged; break;
    }
    s.totalAdditions += f.additions;
    s.totalDeletions += f.deletions;
    res.files.push_back(std::move(f));
  }
  return res;
}

CoreResult<GitCompareResult> compare_git_refs(const fs::path& repo, std::string_view left, std::string_view right) {
  auto c = check_inputs(repo, left, right);
  if (!c) return std::unexpected(c.error());
  return compare_checked(c->root, c->left, c->right);
}

// The left side must be a commit-ish, since merge-base works on commits. Also used by the compare
// with patch, so both refuse the same inputs.
CoreResult<std::string> find_three_dot_merge_base(const std::string& root, const std::string& l, const std::string& r) {
  if (is_git_pseudo_ref(l) || l == kEmptyTree)
    return std::unexpected(CoreError::invalid_input(fmt::format(
        "三点对比的左侧必须是分支 / 标签 / 提交 / Three-dot compare requires a commit-ish left ref, not {}", l)));
  if (r == kEmptyTree)
    return std::unexpected(CoreError::invalid_input("三点对比的右侧不能是空树 / Three-dot compare cannot use the empty tree"));
  // The working tree and the index have no commit of their own, so HEAD stands for them in the
  // search. The compare itself still uses the right side as requested.
  std::string right = is_git_pseudo_ref(r) ? "HEAD" : r;
  auto out = run_git(fs::path(root), {"merge-base", l, right});
  if (!out) return std::unexpected(out.error());
  std::string t = lossy_utf8(out->stdout_bytes);
  auto nl = t.find('\n');
  // Only the first line is used, should git print more than one.
  std::string line = trim_space(nl == std::string::npos ? t : t.substr(0, nl));
  if (out->exitCode == 0 && !line.empty()) return line;
  // git reports a bad ref on stderr but stays silent when the histories are unrelated, so an empty
  // message leads to the not-found error below.
  std::string err = core::git_stderr_text(out->stderr_bytes);
  if (!err.empty())
    return std::unexpected(CoreError::invalid_input(fmt::format("计算 merge-base 失败 / git merge-base failed: {}", err)));
  return std::unexpected(
      CoreError::not_found(fmt::format("两个引用没有共同祖先 / No common ancestor between {} and {}", l, right)));
}

CoreResult<std::string> find_git_merge_base(const fs::path& repo, std::string_view left, std::string_view right) {
  auto c = check_inputs(repo, left, right);
  if (!c) return std::unexpected(c.error());
  return find_three_dot_merge_base(c->root, c->left, c->right);
}

CoreResult<GitCompareResult> compare_git_refs_three_dot(const fs::path& repo, std::string_view left,
                                                        std::string_view right) {
  auto c = check_inputs(repo, left, right);
  if (!c) return std::unexpected(c.error());
  auto base = find_three_dot_merge_base(c->root, c->left, c->right);
  if (!base) return std::unexpected(base.error());
  // The compare runs from the merge base, so leftRef holds that commit; the ref the caller asked
  // for is kept in requestedLeftRef.
  auto res = compare_checked(c->root, *base, c->right);
  if (!res) return res;
  res->mergeBase = *base;
  res->requestedLeftRef = c->left;
  return res;
}

// Shows one commit against its first parent, or against the empty tree if it has none.
CoreResult<GitCompareResult> compare_git_commit(const fs::path& repo, std::string_view commit) {
  auto root = open_git_repository(repo);
  if (!root) return std::unexpected(root.error());
  auto c = validate_git_ref(commit);
  if (!c) return std::unexpected(c.error());
  if (is_git_pseudo_ref(*c))
    return std::unexpected(CoreError::invalid_input(
        fmt::format("单提交对比不能使用虚拟引用 / Commit compare requires a commit ref, not {}", *c)));
  const fs::path dir(*root);
  // `^{commit}` resolves an annotated tag to its commit and refuses trees and blobs.
  auto v = run_git(dir, {"rev-parse", "--verify", "--quiet", *c + "^{commit}"});
  if (!v) return std::unexpected(v.error());
  if (v->exitCode != 0) return std::unexpected(CoreError::not_found(fmt::format("无效的 Git 提交 / Invalid Git commit: {}", *c)));
  // A failing exit code here isn't an error: the commit is known to be valid, so it means there is
  // no parent to compare with.
  auto p = run_git(dir, {"rev-parse", "--verify", "--quiet", *c + "^"});
  if (!p) return std::unexpected(p.error());
  std::string left = p->exitCode == 0 ? *c + "^" : std::string(kEmptyTree);
  auto res = compare_checked(*root, left, *c);
  if (!res) return res;
  // compare_checked lists no commits when a side is the empty tree, so a root commit is fetched
  // here by itself.
  if (res->commits.empty()) res->commits = git_log_commits(dir, {}, {"-n", "1", *c, "--"});
  return res;
}

}  // namespace paravonix::git
