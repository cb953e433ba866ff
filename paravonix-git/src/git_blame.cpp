// Blame in git's porcelain form, for a revision, the working tree or the staged version.
#include <sys/stat.h>

#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "git_text.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/git/git_ops.hpp"

namespace paravonix::git {
namespace fs = std::filesystem;

// Formats a Unix time as "YYYY-MM-DD HH:MM" in the zone given as git writes it, such as +0530. The
// zone is applied by shifting the seconds before they are split into day and time of day. A time
// out of range gives an empty string.
std::string blame_date_text(std::int64_t t, std::string_view zone_text) {
  std::int64_t d = t / 86'400;
  // Division rounds toward zero, so a time before 1970 needs one day less: t = -1 gives d = 0 with
  // remainder -1, and belongs to day -1.
  if (t % 86'400 < 0) --d;
  // Bounds t before the offset is added below, so that sum cannot overflow.
  if (d + 719'163 < INT32_MIN || d + 719'163 > INT32_MAX) return "";
  std::int64_t offset = 0;
  std::string z = trim_space(zone_text);
  auto digits = [](std::string_view s) {
    return s.size() == 2 && s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9' ? (s[0] - '0') * 10 + (s[1] - '0') : -1;
  };
  // Only a sign and four digits with hours below 24 and minutes below 60 shift the time: -0130
  // gives -5400 seconds. Any other text leaves the offset at 0, so the time is shown in UTC.
  if (z.size() == 5 && (z[0] == '+' || z[0] == '-')) {
    int h = digits(std::string_view(z).substr(1, 2)), m = digits(std::string_view(z).substr(3, 2));
    if (h >= 0 && h < 24 && m >= 0 && m < 60) offset = (z[0] == '-' ? -1 : 1) * (h * 3'600 + m * 60);
  }
  std::int64_t local = t + offset;
  std::int64_t day = local / 86'400;
  std::int64_t sec = local - day * 86'400;
  // With t = -1 and no offset, day 0 and sec -1 become day -1 and sec 86399, shown as 1969-12-31
  // 23:59.
  if (sec < 0) {
    --day;
    sec += 86'400;
  }
  using namespace std::chrono;
  year_month_day ymd{sys_days{days{day}}};
  if (!ymd.ok()) return "";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), sec / 3'600, sec % 3'600 / 60);
}

// Git writes a commit's author, time and summary only at its first appearance, so the table keeps
// them by hash for later lines. An empty pending means a header line is expected; otherwise field
// lines are read until the tab line that carries the source text and completes one result.
std::vector<GitBlameLine> parse_blame_porcelain(std::string_view text) {
  struct Entry {
    std::string shortHash, author, zone, summary, date;
    std::optional<std::int64_t> time;
  };
  std::unordered_map<std::string, Entry> table;
  std::vector<GitBlameLine> out;
  std::string pending;
  std::uint64_t pending_line = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view seg = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    // Tested before anything else, so source text that happens to look like a header or a field is
    // never parsed as one.
    if (seg.starts_with('\t')) {
      if (!pending.empty()) {
        if (auto it = table.find(pending); it != table.end()) {
          Entry& e = it->second;
          // Done here because the time and zone arrive on separate lines; the text is kept in the
          // entry for the commit's other lines.
          if (e.date.empty() && e.time) e.date = blame_date_text(*e.time, e.zone);
          out.push_back({pending_line, pending, e.shortHash, e.author, e.date, e.summary});
        }
      }
      pending.clear();
      continue;
    }
    while (!seg.empty() && seg.back() == '\r') seg.remove_suffix(1);
    if (pending.empty()) {
      std::vector<std::string_view> pieces;
      std::size_t i = 0;
      while (i < seg.size() && pieces.size() < 3) {
        while (i < seg.size() && std::isspace(static_cast<unsigned char>(seg[i]))) ++i;
        std::size_t j = i;
        while (j < seg.size() && !std::isspace(static_cast<unsigned char>(seg[j]))) ++j;
        if (j > i) pieces.push_back(seg.substr(i, j - i));
        i = j;
      }
      // A header holds the hash, the line number in the original file and the one in the final
      // file. "1a2b3c4d 12 15 3" sets pending to the hash and pending_line to 15.
      if (pieces.size() < 3 || pieces[0].size() < 7) continue;
      if (!std::all_of(pieces[0].begin(), pieces[0].end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        continue;
      // At most 19 digits always fit in 64 unsigned bits, so std::stoull below cannot throw.
      if (pieces[2].empty() || !std::all_of(pieces[2].begin(), pieces[2].end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          pieces[2].size() > 19)
        continue;
      pending = std::string(pieces[0]);
      pending_line = std::stoull(std::string(pieces[2]));
      if (!table.contains(pending)) table[pending].shortHash = pending.substr(0, 7);
      continue;
    }
    auto it = table.find(pending);
    if (it == table.end()) continue;
    Entry& e = it->second;
    // The space in the prefix keeps "author-time " and "author-tz " out of this branch.
    if (seg.starts_with("author ")) {
      e.author = std::string(seg.substr(7));
    } else if (seg.starts_with("author-time ")) {
      std::string v = trim_space(seg.substr(12));
      // A time that cannot be read leaves no value, and the date then stays empty.
      e.time.reset();
      std::string_view d = v;
      bool neg = false;
      if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
        neg = d[0] == '-';
        d.remove_prefix(1);
      }
      // The sign is already removed, and 18 digits fit in a signed 64-bit value either way.
      if (!d.empty() && d.size() <= 18 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t n = std::stoll(std::string(d));
        e.time = neg ? -n : n;
      }
    } else if (seg.starts_with("author-tz ")) {
      e.zone = trim_space(seg.substr(10));
    } else if (seg.starts_with("summary ")) {
      e.summary = std::string(seg.substr(8));
    }
  }
  return out;
}

// Bad arguments and a git that fails to run are returned as errors, whereas a nonzero exit of
// blame gives an empty list.
CoreResult<std::vector<GitBlameLine>> get_git_file_blame(const fs::path& repo, std::string_view ref_text,
                                                         std::string_view rel) {
  auto top = open_git_repository(repo);
  if (!top) return std::unexpected(top.error());
  auto ref = validate_git_ref(ref_text);
  if (!ref) return std::unexpected(ref.error());
  auto path = validate_repo_relative_path(rel);
  if (!path) return std::unexpected(path.error());
  // Comes after the path check, so an invalid path is an error here too.
  if (*ref == kEmptyTree) return std::vector<GitBlameLine>{};
  const fs::path dir(*top);
  // Makes git take the path as it stands, so a name like "a*.c" is no pattern.
  const EnvPairs literal = {{"GIT_LITERAL_PATHSPECS", "1"}};
  // A configured textconv program must not run on a blame any more than on a diff or show.
  GitRunOutput run;
  if (*ref == kWorkingTree) {
    auto full = resolve_inside_repository(*top, *path);
    if (!full) return std::unexpected(full.error());
    struct stat st;
    // A missing path, a folder or another non-regular file has no lines to blame, so git is not
    // started.
    if (::stat(full->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::vector<GitBlameLine>{};
    auto r = run_git_capped(dir, literal, {"blame", "--porcelain", "--no-textconv", "--", *path}, kDiffCap, *path);
    if (!r) return std::unexpected(r.error());
    run = std::move(*r);
  } else if (*ref == kIndex) {
    // The size is checked before the staged content is read into memory; ":" before the path names
    // the index version.
    if (auto c = check_git_blob_size(dir, ":" + *path, *path); !c) return std::unexpected(c.error());
    auto staged = run_git_capped(dir, {}, {"show", "--no-textconv", ":" + *path}, kContentCap, *path);
    if (!staged) return std::unexpected(staged.error());
    if (staged->exitCode != 0) return std::vector<GitBlameLine>{};
    // The process runner feeds standard input and drains standard error itself and always reaps the
    // child, so no thread or process outlives a failed read.
    core::ProcessSpec spec = core::build_git_command(dir);
    spec.env_set.insert(spec.env_set.end(), literal.begin(), literal.end());
    // No "HEAD" after "--contents": git before 2.41 refuses a final revision there, and without one
    // it starts from HEAD all the same.
    spec.args.insert(spec.args.end(), {"blame", "--porcelain", "--no-textconv", "--contents", "-", "--", *path});
    // Blame reads these bytes through "--contents -", so the lines are those staged, not those on
    // disk.
    spec.stdin_data = std::move(staged->stdout_bytes);
    auto r = core::run_process(spec, kDiffCap);
    if (!r) return std::unexpected(core::map_git_spawn_error(r.error()));
    // This run bypasses run_git_capped, so the cap is checked here. The 128 in the message is
    // kDiffCap in MB (134217728 / 1048576) and must change with it.
    if (r->over_cap)
      return std::unexpected(CoreError::too_large(fmt::format("{} 超过大小上限 ({} MB) / Exceeds output size limit", *path, 128)));
    run.stdout_bytes = std::move(r->out);
    run.exitCode = static_cast<std::uint32_t>(r->exit_code);
  } else {
    // The revision stands before "--" and the path after it, so git cannot confuse the two.
    auto r = run_git_capped(dir, literal, {"blame", "--porcelain", "--no-textconv", *ref, "--", *path}, kDiffCap, *path);
    if (!r) return std::unexpected(r.error());
    run = std::move(*r);
  }
  if (run.exitCode != 0) return std::vector<GitBlameLine>{};
  return parse_blame_porcelain(lossy_utf8(run.stdout_bytes));
}

}  // namespace paravonix::git
