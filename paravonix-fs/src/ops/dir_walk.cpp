/*
 * Reaches entries below a root through folder descriptors instead of whole paths. A cursor keeps
 * the chain of folders it last walked; the next walk trims that chain to the shared part, reopens
 * its end if needed and steps down from there. An entry lookup works on the end of the chain, so
 * it has to follow a folder walk that succeeded. The free functions at the end hand short paths
 * straight to the system and walk longer ones from their start, following links.
 */
#include "ops/dir_walk.hpp"
#include "ops/dir_entries.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "paravonix/platform/trash.hpp"

namespace paravonix::fs {

namespace stdfs = std::filesystem;

namespace {

// O_PATH: a folder that may be searched but not listed is still walked through, as a path lookup would.
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deep chains keep every 64th level open, so a walk back up reopens at most 63 folders.
constexpr std::size_t kHeldEvery = 64;

WalkStep failed(int err) { return err == ENOENT ? WalkStep{WalkVerdict::missing} : WalkStep{WalkVerdict::io, err}; }

// What refused a step: a link, or the error itself.
WalkStep refused_step(int dirfd, const char* name, int err) {
  // Opening a link with O_NOFOLLOW and O_DIRECTORY can fail with either code, and a plain file
  // also gives ENOTDIR. Only a second look at the entry tells them apart: the file is reported as
  // io with ENOTDIR.
  if (err == ELOOP || err == ENOTDIR) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return {WalkVerdict::link};
  }
  return failed(err);
}

// The folder holding `path`, walked from its start when the whole path is too long for the system; -1 with errno.
int open_parent_any_length(const stdfs::path& path) {
  int cur = ::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0) return -1;
  for (const auto& part : path.relative_path().parent_path()) {
    if (part.empty()) continue;
    const int next = ::openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // close may change errno, so the result of openat is saved first and put back on failure.
    const int err = errno;
    ::close(cur);
    if (next < 0) {
      errno = err;
      return -1;
    }
    cur = next;
  }
  return cur;
}

// PATH_MAX counts the terminating null, so with a limit of 4096 the longest path passed whole has
// 4095 bytes.
bool short_enough(const stdfs::path& path) { return path.native().size() < PATH_MAX; }

bool stat_in_parent(const stdfs::path& path, struct stat& st, int at_flags) {
  const int dir = open_parent_any_length(path);
  if (dir < 0) return false;
  const int rc = ::fstatat(dir, path.filename().c_str(), &st, at_flags);
  const int err = errno;
  ::close(dir);
  errno = err;
  return rc == 0;
}

}  // namespace

FolderCursor::FolderCursor(const stdfs::path& root) : root_(root) {
  root_fd_ = ::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // A constructor has no result to return, so the error is kept and each later walk reports it.
  if (root_fd_ < 0) root_err_ = errno;
}

const stdfs::path& FolderCursor::resolved_root() {
  if (resolved_.empty() && root_fd_ >= 0) {
    // Where the held root stands, so that paths below it name what its descriptors reach.
    if (auto here = platform::folder_location(root_fd_)) resolved_ = std::move(*here);
  }
  // Without a location from the descriptor, the path is tried as canonical, then as absolute, and
  // last taken as given. The result is cached, so later calls return the same path.
  if (resolved_.empty()) {
    std::error_code ec;
    resolved_ = stdfs::canonical(root_, ec);
    if (ec) resolved_ = stdfs::absolute(root_, ec);
    if (ec) resolved_ = root_;
  }
  return resolved_;
}

int empty_folder_at(int dirfd, const char* name) {
  const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : -errno;
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int e = errno;
    ::close(fd);
    return -e;
  }
  const bool empty = !dir_stream_has_entries(d);
  ::closedir(d);
  return empty ? 1 : 0;
}

FolderCursor::~FolderCursor() {
  trim(0);
  if (root_fd_ >= 0) ::close(root_fd_);
}

void FolderCursor::trim(std::size_t depth) {
  while (chain_.size() > depth) {
    if (chain_.back().fd >= 0) ::close(chain_.back().fd);
    chain_.pop_back();
  }
}

// The descriptor of the last level, reopened from the nearest held level above it; -errno when that fails.
int FolderCursor::reopen_last() {
  if (chain_.empty()) return root_fd_;
  if (chain_.back().fd >= 0) return chain_.back().fd;
  // Finds the first level to reopen. With 100 levels left and only the 64th held, from stops at
  // 64, and the loop below opens indexes 64 to 99, 36 folders in all.
  std::size_t from = chain_.size() - 1;
  while (from > 0 && chain_[from - 1].fd < 0) --from;
  int cur = from == 0 ? root_fd_ : chain_[from - 1].fd;
  bool owned = false;
  for (std::size_t i = from; i < chain_.size(); ++i) {
    const int fd = ::openat(cur, chain_[i].name.c_str(), kStepFlags);
    const int err = errno;
    // An intermediate folder is needed only until its child is open. The root and held levels are
    // not owned here and stay open.
    if (owned) ::close(cur);
    if (fd < 0) {
      // Drops the level that failed and those below it, so the chain names only folders that were
      // reached.
      trim(i);
      return -err;
    }
    const bool hold = i + 1 == chain_.size() || (i + 1) % kHeldEvery == 0;
    if (hold) chain_[i].fd = fd;
    owned = !hold;
    cur = fd;
  }
  return cur;
}

WalkStep FolderCursor::folder(std::string_view rel) {
  if (root_fd_ < 0) return failed(root_err_);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start < rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end > start) parts.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  // If the last walk was a/b/c and this one is a/b/d, two levels are shared: c is trimmed and only
  // d is opened anew.
  std::size_t common = 0;
  while (common < chain_.size() && common < parts.size() && chain_[common].name == parts[common]) ++common;
  trim(common);
  int cur = reopen_last();
  if (cur < 0) return failed(-cur);
  for (std::size_t k = chain_.size(); k < parts.size(); ++k) {
    const std::string name(parts[k]);
    const int fd = ::openat(cur, name.c_str(), kStepFlags);
    if (fd < 0) return refused_step(cur, name.c_str(), errno);
    // The old last level is closed only once its child is open, so a refused step leaves the chain
    // ending in a usable descriptor. Level 63 is closed when level 64 is added, but level 64 stays
    // open when level 65 is.
    if (!chain_.empty() && chain_.size() % kHeldEvery != 0) {
      ::close(chain_.back().fd);
      chain_.back().fd = -1;
    }
    chain_.push_back({name, fd});
    cur = fd;
  }
  return {};
}

WalkStep FolderCursor::entry(std::string_view name, struct stat* out) {
  if (root_fd_ < 0) return failed(root_err_);
  const int cur = reopen_last();
  if (cur < 0) return failed(-cur);
  struct stat st {};
  if (::fstatat(cur, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  // The status is filled in for a link too, and describes the link itself, not its target.
  if (out) *out = st;
  return S_ISLNK(st.st_mode) ? WalkStep{WalkVerdict::link} : WalkStep{};
}

std::optional<std::string_view> text_below(const stdfs::path& root, const stdfs::path& path) {
  std::string_view r = root.native(), p = path.native();
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  // The byte after the root must be a slash, or "/a/bc" would count as lying below "/a/b". The
  // view returned points into path's own text, so path must outlive it.
  if (!p.starts_with(r) || p.size() <= r.size() + 1 || (r != "/" && p[r.size()] != '/')) return std::nullopt;
  p.remove_prefix(r == "/" ? 1 : r.size() + 1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return p;
}

bool lstat_beneath(FolderCursor* cursor, const stdfs::path& root, const stdfs::path& path, struct stat& st) {
  if (cursor) {
    const auto below = text_below(root, path);
    const std::string rel = below ? std::string(*below) : path.lexically_relative(root).string();
    const auto slash = rel.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
    // A path outside the root, or the root itself, has no entry name to look up beneath the cursor
    // and goes to the whole-path call below.
    if (!rel.empty() && !rel.starts_with("..") && name != "." && name != "..") {
      WalkStep step = cursor->folder(slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash));
      if (step.verdict == WalkVerdict::present) step = cursor->entry(name, &st);
      switch (step.verdict) {
        case WalkVerdict::present:
        case WalkVerdict::link: return true;
        // The cursor reports verdicts, so errno is set here for callers who read it as they would
        // after lstat.
        case WalkVerdict::missing: errno = ENOENT; return false;
        case WalkVerdict::io: break;  // and a link on the way: the whole path says what it is
      }
    }
  }
  return lstat_any_length(path, st);
}

int FolderCursor::open_folder(std::string_view rel) {
  const WalkStep step = folder(rel);
  switch (step.verdict) {
    case WalkVerdict::present: break;
    case WalkVerdict::missing: return -ENOENT;
    case WalkVerdict::link: return -ELOOP;
    case WalkVerdict::io: return -step.err;
  }
  const int cur = reopen_last();
  if (cur < 0) return cur;
  // The chain's descriptors are O_PATH and cannot be listed. Opening "." through one gives a
  // readable descriptor of the same folder that the caller may close without disturbing the chain.
  const int fd = ::openat(cur, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

int open_any_length(const stdfs::path& path, int flags, mode_t mode) {
  if (short_enough(path)) return ::open(path.c_str(), flags, mode);
  const int dir = open_parent_any_length(path);
  if (dir < 0) return -1;
  // Only the folders above are walked one by one; the last name is opened with the caller's own
  // flags and mode, so creating a file works here as well.
  const int fd = ::openat(dir, path.filename().c_str(), flags, mode);
  const int err = errno;
  ::close(dir);
  errno = err;
  return fd;
}

bool lstat_any_length(const stdfs::path& path, struct stat& st) {
  if (short_enough(path)) return ::lstat(path.c_str(), &st) == 0;
  return stat_in_parent(path, st, AT_SYMLINK_NOFOLLOW);
}

bool stat_any_length(const stdfs::path& path, struct stat& st) {
  if (short_enough(path)) return ::stat(path.c_str(), &st) == 0;
  return stat_in_parent(path, st, 0);
}

}  // namespace paravonix::fs
