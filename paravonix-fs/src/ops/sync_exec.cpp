#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "paravonix/core/archive_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/fs/folder_sync.hpp"
#include "paravonix/fs/path_ops.hpp"
#include "ops/dir_entries.hpp"
#include "ops/dir_walk.hpp"
#include "paravonix/platform/trash.hpp"

namespace paravonix::fs {

namespace stdfs = std::filesystem;
using core::CoreError;

namespace {

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find_first_of(seps, start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_drive(std::string_view c) {
  return c.size() >= 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

core::CoreError link_refusal(std::string_view rel) {
  return CoreError::permission_denied(
      fmt::format("拒绝通过符号链接/联接点读写或删除目录外文件 / Symlink or reparse point rejected: {}", rel));
}

core::CoreError trash_failure(const stdfs::path& path, const std::string& why) {
  return CoreError::internal(
      fmt::format("移入回收站失败 / Failed to move to Trash ({}): {}", core::display_path(path), why));
}

// The folder whose entries go to the Trash, opened beneath the root without links, and the folder holding it:
// before each move it can tell whether its name there still leads to it.
class TrashFolder {
 public:
  TrashFolder() = default;
  TrashFolder(const TrashFolder&) = delete;
  TrashFolder& operator=(const TrashFolder&) = delete;
  ~TrashFolder() { close_all(); }

  // 0, or the errno: ELOOP or ENOTDIR when a link or file stands on the way.
  int open(FolderCursor& cursor, const stdfs::path& root, const std::string& rel) {
    if (fd_ >= 0 && root == root_ && rel == rel_) return 0;
    close_all();
    root_ = root;
    rel_ = rel;
    if (rel.empty()) {
      const int fd = cursor.open_folder("");
      if (fd < 0) return -fd;
      fd_ = fd;
      return 0;
    }
    const auto slash = rel.rfind('/');
    name_ = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const int up = cursor.open_folder(slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash));
    if (up < 0) return -up;
    up_ = up;
    fd_ = ::openat(up_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
      const int e = errno;
      close_all();
      return e;
    }
    return 0;
  }
  int fd() const { return fd_; }
  bool still_in_place() const {
    if (up_ < 0) return true;
    struct stat held {}, named {};
    return ::fstat(fd_, &held) == 0 && ::fstatat(up_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

 private:
  void close_all() {
    if (fd_ >= 0) ::close(fd_);
    if (up_ >= 0) ::close(up_);
    fd_ = up_ = -1;
  }
  stdfs::path root_;
  std::string rel_, name_;
  int fd_ = -1, up_ = -1;
};

std::string rel_below(const stdfs::path& root, const stdfs::path& path) {
  const auto below = text_below(root, path);
  return below ? std::string(*below) : path.lexically_relative(root).string();
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path a Trash entry records for the folder `rel` of root, held as `fd`: where that folder stands now, when that
// lies within the root. The walk's own path would lead a restore through a folder on the way that was renamed and
// replaced by a link meanwhile.
std::optional<stdfs::path> held_location(FolderCursor& cursor, const stdfs::path& root, int fd, const std::string& rel) {
  const stdfs::path& top = cursor.resolved_root();
  if (auto here = platform::folder_location(fd)) {
    if (path_starts_with(*here, top)) return here;
    return std::nullopt;
  }
  // The system cannot tell (a path too long for it): the walk by name from the root, without links, must reach it.
  const int at = open_dir_beneath(root, rel);
  if (at < 0) return std::nullopt;
  struct stat held {}, named {};
  const bool same = ::fstat(fd, &held) == 0 && ::fstat(at, &named) == 0 && same_inode(held, named);
  ::close(at);
  if (!same) return std::nullopt;
  return rel.empty() ? top : top / rel;
}

}  // namespace

core::CoreResult<std::string> validate_relative_path(std::string_view rel) {
  const auto refuse = [&](std::string_view fmt_text) {
    return std::unexpected(CoreError::permission_denied(fmt::format(fmt::runtime(fmt_text), rel)));
  };
  if (rel.find('\0') != std::string_view::npos) return refuse("相对路径包含非法空字符 / NUL byte in relative path: {}");
  const std::string_view t = trim(rel);
  if (t.empty()) return refuse("相对路径不能为空 / Relative path cannot be empty");
  if (rel.front() == '/' || rel.front() == '\\') return refuse("拒绝绝对路径 / Absolute relative path rejected: {}");
  if (is_drive(rel)) return refuse("拒绝带盘符的路径 / Drive-prefixed path rejected: {}");
  // The refusals look through both separators.
  bool first = true;
  for (std::string_view c : split(rel, "/\\")) {
    if (c.empty()) continue;
    if (c == ".." || (first && c == ".") || is_drive(c)) return refuse("非法的相对路径 / Invalid relative path: {}");
    first = false;
  }
  std::string out;
  for (std::string_view c : split(rel, "/")) {
    if (c.empty() || c == ".") continue;
    if (!out.empty()) out += '/';
    out.append(c);
  }
  if (out.empty()) return refuse("非法的相对路径 / Empty relative path: {}");
  return out;
}

core::CoreResult<stdfs::path> resolve_under_root(const stdfs::path& root, std::string_view cleaned) {
  for (std::string_view c : split(cleaned, "/"))
    if (c.empty() || c == "." || c == "..")
      return std::unexpected(CoreError::permission_denied(
          fmt::format("拒绝非法相对路径组件 / Unsafe relative path component: {}", cleaned)));
  // Beneath the root by descriptors, never through a link: what is reached cannot lie outside it.
  FolderCursor cursor(root);
  const auto slash = cleaned.rfind('/');
  WalkStep step = cursor.folder(slash == std::string_view::npos ? std::string_view() : cleaned.substr(0, slash));
  if (step.verdict == WalkVerdict::present)
    step = cursor.entry(slash == std::string_view::npos ? cleaned : cleaned.substr(slash + 1));
  switch (step.verdict) {
    case WalkVerdict::present:
    case WalkVerdict::missing: return root / std::string(cleaned);
    case WalkVerdict::link: return std::unexpected(link_refusal(cleaned));
    case WalkVerdict::io: break;
  }
  return std::unexpected(CoreError::io(std::error_code(step.err, std::generic_category())));
}

void sort_dirs_deepest_first(std::vector<DeferredDeletion>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const DeferredDeletion& a, const DeferredDeletion& b) {
    return a.relPath.size() > b.relPath.size();
  });
}

namespace {

// An empty folder beneath root to the Trash, from its parent opened without links; false when it is gone or
// holds something now.
core::CoreResult<bool> trash_empty_dir_beneath(const stdfs::path& root, const std::string& rel, FolderCursor* cursor) {
  std::optional<FolderCursor> own;
  if (cursor == nullptr) cursor = &own.emplace(root);
  const auto slash = rel.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const auto io = [](int e) { return std::unexpected(CoreError::io(std::error_code(e, std::generic_category()))); };
  TrashFolder folder;
  if (const int e = folder.open(*cursor, root, parent); e != 0) {
    if (e == ENOENT) return false;
    if (e == ELOOP || e == ENOTDIR) return std::unexpected(link_refusal(rel));
    return io(e);
  }
  const int empty = empty_folder_at(folder.fd(), name.c_str());
  if (empty < 0) return io(-empty);
  if (empty == 0) return false;
  if (!folder.still_in_place()) return std::unexpected(link_refusal(rel));
  const auto where = held_location(*cursor, root, folder.fd(), parent);
  if (!where) return std::unexpected(link_refusal(rel));
  const stdfs::path shown = *where / name;
  if (is_root_or_home_resolved(shown))
    return std::unexpected(CoreError::permission_denied(
        fmt::format("拒绝删除系统根目录或用户主目录 / Refusing to delete filesystem root or home directory: {}",
                    core::display_path(shown))));
  if (auto r = platform::trash()->move_to_trash_at(folder.fd(), name, shown); !r)
    return std::unexpected(trash_failure(root / rel, r.error()));
  return true;
}

}  // namespace

core::CoreResult<bool> delete_empty_dir(const stdfs::path& dir, bool permanent, const stdfs::path& root,
                                        FolderCursor* cursor) {
  if (auto v = core::validate_user_path(dir); !v) return std::unexpected(v.error());
  if (auto g = guard_archive_entry_write(dir, "删除目录"); !g) return std::unexpected(g.error());
  struct stat st {};
  if (!lstat_beneath(root.empty() ? nullptr : cursor, root, dir, st)) {
    if (errno == ENOENT) return false;
    return std::unexpected(CoreError::io(std::error_code(errno, std::generic_category())));
  }
  if (!S_ISDIR(st.st_mode) || is_link(dir)) return false;
  if (permanent && !root.empty()) {
    const auto below = text_below(root, dir);
    return remove_empty_dir_beneath(root, below ? stdfs::path(std::string(*below)) : dir.lexically_relative(root), cursor);
  }
  if (!root.empty()) return trash_empty_dir_beneath(root, rel_below(root, dir), cursor);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(CoreError::io(std::error_code(errno, std::generic_category())));
  const bool empty = !dir_stream_has_entries(d);
  ::closedir(d);
  if (!empty) return false;
  if (permanent) {
    if (::rmdir(dir.c_str()) != 0) {
      int e = errno;
      if (e == EACCES || e == EPERM) {
        (void)set_readonly_attribute(dir.parent_path(), false);
        if (::rmdir(dir.c_str()) != 0)
          return std::unexpected(CoreError::io(std::error_code(errno, std::generic_category())));
      } else {
        return std::unexpected(CoreError::io(std::error_code(e, std::generic_category())));
      }
    }
    return true;
  }
  if (auto r = delete_fs_path(dir, false); !r) return std::unexpected(r.error());
  return true;
}

DeletionOutcome delete_sync_files(const std::vector<DeferredDeletion>& entries, bool permanent) {
  DeletionOutcome out;
  RootCursors cursors;
  // Items beneath a root are walked without links, so the root resolved once and their path below it is where
  // they lie: no lookup per component and item to tell whether one is the root or home folder.
  const auto root_or_home = [&](const DeferredDeletion& e) {
    if (e.root.empty()) return is_root_or_home(e.fullPath);
    return is_root_or_home_resolved(cursors.of(e.root)->resolved_root() / e.fullPath.lexically_relative(e.root));
  };
  std::vector<const DeferredDeletion*> kept;
  for (const auto& e : entries) {
    struct stat st {};
    if (!lstat_beneath(cursors.of(e.root), e.root, e.fullPath, st)) continue;
    if (root_or_home(e)) {
      out.errors.push_back(fmt::format(
          "删除 {}: 拒绝删除系统根目录或用户主目录 / Refusing to delete root or home directory", e.relPath));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      auto r = delete_empty_dir(e.fullPath, permanent, e.root, cursors.of(e.root));
      if (!r) out.errors.push_back(fmt::format("删除 {}: {}", e.relPath, core::display_core_error(r.error())));
      else if (*r) ++out.deleted;
      else ++out.skipped;
      continue;
    }
    if (permanent) {
      auto r = e.root.empty() ? delete_fs_path(e.fullPath, true) : [&]() -> core::CoreResult<void> {
        if (auto v = core::validate_user_path(e.fullPath); !v) return v;
        if (auto g = guard_archive_entry_write(e.fullPath, "删除"); !g) return g;
        return remove_beneath(e.root, e.fullPath.lexically_relative(e.root), cursors.of(e.root));
      }();
      if (r) ++out.deleted;
      else out.errors.push_back(fmt::format("删除 {}: {}", e.relPath, core::display_core_error(r.error())));
      continue;
    }
    kept.push_back(&e);
  }
  auto trash = platform::trash();
  TrashFolder folder;
  for (const DeferredDeletion* m : kept) {
    const auto refuse = [&] {
      out.errors.push_back(fmt::format("删除 {}: {}", m->relPath, core::display_core_error(link_refusal(m->relPath))));
    };
    if (m->root.empty()) {
      auto r = delete_fs_path(m->fullPath, false);
      if (r) ++out.deleted;
      else out.errors.push_back(fmt::format("删除 {}: {}", m->relPath, core::display_core_error(r.error())));
      continue;
    }
    const std::string rel = rel_below(m->root, m->fullPath);
    const auto slash = rel.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const int err = folder.open(*cursors.of(m->root), m->root, parent);
    if (err != 0) {
      if (err == ELOOP || err == ENOTDIR) refuse();
      else if (err == ENOENT) ++out.deleted;  // gone already, as a removal of a missing path counts
      else
        out.errors.push_back(fmt::format("删除 {}: {}", m->relPath,
                                         core::display_core_error(CoreError::io(std::error_code(err, std::generic_category())))));
      continue;
    }
    if (test_hooks::before_trash_move) test_hooks::before_trash_move(m->fullPath);
    // The folder is still the one that was walked: otherwise a link or another folder stands there now.
    if (!folder.still_in_place()) {
      refuse();
      continue;
    }
    const auto where = held_location(*cursors.of(m->root), m->root, folder.fd(), parent);
    if (!where) {
      refuse();
      continue;
    }
    auto r = trash->move_to_trash_at(folder.fd(), name, *where / name);
    struct stat st {};
    if (r || (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)) {
      ++out.deleted;
      continue;
    }
    out.errors.push_back(
        fmt::format("删除 {}: {}", m->relPath, core::display_core_error(trash_failure(m->fullPath, r.error()))));
  }
  return out;
}

namespace {

// The walk holds the folders this far below where it starts open; deeper ones are reached again from their child
// through "..", so that its descriptors stay few at any depth.
constexpr std::size_t kHeldDepth = 32;


// What the plan deletes beneath one root, by the path below it.
struct PlannedTree {
  std::unordered_set<std::string> files, dirs;
  std::unordered_map<std::string, std::vector<std::string>> child_dirs;  // by the parent's path
};

std::string_view parent_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}
std::string_view name_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

struct WholeFolder {
  std::string rel;
  struct stat id {};
  std::uint64_t holds = 0;  // entries at every level below it
};

struct Visit {
  bool present = false, covered = false;
  struct stat id {};
  std::uint64_t holds = 0;
};

// Walks a planned folder by descriptors, never through a link or onto another file system, and tells whether every
// entry in it, at every level, is one the plan deletes; the covered folders inside one that is not are collected,
// outermost first. A listing stops at its first entry the plan lacks, so the walk reads about what the plan holds.
class CoverageWalk {
 public:
  CoverageWalk(const PlannedTree& plan, std::vector<WholeFolder>& whole) : plan_(plan), whole_(whole) {}

  Visit visit(int parent_fd, const std::string& rel, dev_t dev) {
    const int fd = ::openat(parent_fd, std::string(name_of(rel)).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    return visit_open(fd, rel, dev);
  }

  // The same for the folder `rel` open as `fd`, which it closes. Depth first on a stack of its own, so that no depth
  // is too deep; a folder met again below itself (a second mount of it) is not covered.
  Visit visit_open(int fd, const std::string& rel, dev_t dev) {
    std::vector<Frame> stack;
    std::set<std::pair<dev_t, ino_t>> chain;
    Frame top = enter(fd, rel, dev, chain);
    if (top.done) return top.v;
    stack.push_back(std::move(top));
    for (;;) {
      Frame& f = stack.back();
      if (f.next < f.children.size()) {
        const std::string& child = f.children[f.next++];
        const int cfd = ::openat(f.fd, std::string(name_of(child)).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (cfd < 0) continue;  // gone: not part of it
        Frame c = enter(cfd, child, dev, chain);
        if (c.done) {
          f.add(child, c.v);
          continue;
        }
        if (stack.size() > kHeldDepth) {
          ::close(f.fd);
          f.fd = -1;
        }
        stack.push_back(std::move(c));
        continue;
      }
      Visit done = f.finish(whole_);
      const std::string done_rel = std::move(f.rel);
      const int done_fd = f.fd;
      chain.erase({done.id.st_dev, done.id.st_ino});
      stack.pop_back();
      if (stack.empty()) {
        ::close(done_fd);
        return done;
      }
      Frame& p = stack.back();
      if (p.fd < 0) {
        // Back up through "..": it must still be the folder the walk came down from.
        p.fd = ::openat(done_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat now {};
        if (p.fd < 0 || ::fstat(p.fd, &now) != 0 || !same_inode(now, p.v.id)) {
          ::close(done_fd);
          Visit out = stack.front().v;
          out.covered = false;
          for (Frame& g : stack)
            if (g.fd >= 0) ::close(g.fd);
          return out;
        }
      }
      ::close(done_fd);
      p.add(done_rel, done);
    }
  }

 private:
  // One folder of the walk: what its listing found, the children still to visit.
  struct Frame {
    std::string rel;
    int fd = -1;  // -1 while a child deep below is walked
    Visit v;
    bool covered = false, done = false;
    std::vector<std::string> children;
    std::size_t next = 0;
    std::vector<std::pair<std::string, Visit>> inner;

    void add(const std::string& child, const Visit& c) {
      if (!c.present) return;
      covered = covered && c.covered;
      v.holds += c.holds + 1;
      inner.emplace_back(child, c);
    }
    Visit finish(std::vector<WholeFolder>& whole) {
      v.covered = covered;
      if (!covered)
        for (auto& [child, c] : inner)
          if (c.covered) whole.push_back({child, c.id, c.holds});
      return v;
    }
  };

  // Reads the folder open as `fd`; a folder that needs no walk below it comes back done, its descriptor closed.
  Frame enter(int fd, const std::string& rel, dev_t dev, std::set<std::pair<dev_t, ino_t>>& chain) {
    Frame f;
    f.rel = rel;
    f.v.present = ::fstat(fd, &f.v.id) == 0 && S_ISDIR(f.v.id.st_mode);
    if (!f.v.present || f.v.id.st_dev != dev || !chain.insert({f.v.id.st_dev, f.v.id.st_ino}).second) {
      ::close(fd);
      f.done = true;
      return f;
    }
    f.fd = fd;
    std::vector<std::string> subdirs;
    f.covered = list(fd, rel, subdirs, f.v.holds);
    f.children = f.covered ? std::move(subdirs) : child_dirs(rel);
    return f;
  }

  const std::vector<std::string>& child_dirs(const std::string& rel) const {
    static const std::vector<std::string> none;
    const auto it = plan_.child_dirs.find(rel);
    return it == plan_.child_dirs.end() ? none : it->second;
  }

  // Reads the folder: false at the first entry the plan does not delete. Files are counted, folders collected.
  bool list(int fd, const std::string& rel, std::vector<std::string>& subdirs, std::uint64_t& files) {
    const int dup = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (d == nullptr) {
      if (dup >= 0) ::close(dup);
      return false;
    }
    bool covered = true;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string child = rel;
      child += '/';
      child += n;
      bool dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          covered = false;
          break;
        }
        dir = S_ISDIR(st.st_mode);
      }
      if (!(dir ? plan_.dirs : plan_.files).contains(child)) {
        covered = false;
        break;
      }
      if (dir) subdirs.push_back(std::move(child));
      else ++files;
      errno = 0;
    }
    if (covered && errno != 0) covered = false;
    ::closedir(d);
    return covered;
  }

  const PlannedTree& plan_;
  std::vector<WholeFolder>& whole_;
};

// Moves one covered folder as a single Trash entry once it is checked again where it lies: a real folder reached
// from the root without links, the very folder the walk read, at a place within the root, neither root nor home.
// Moved, it is read once more where no one reaches it by its old path, and goes back when it holds anything the
// plan does not delete (added since the walk). The items it held, or none when it stays.
std::optional<std::uint64_t> trash_whole(FolderCursor& cursor, const stdfs::path& root, const PlannedTree& plan,
                                         const WholeFolder& w, platform::Trash& trash) {
  if (test_hooks::before_trash_move) test_hooks::before_trash_move(root / w.rel);
  const std::string parent(parent_of(w.rel)), name(name_of(w.rel));
  TrashFolder folder;
  if (folder.open(cursor, root, parent) != 0 || !folder.still_in_place()) return std::nullopt;
  struct stat now {};
  if (::fstatat(folder.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(now.st_mode) ||
      !same_inode(now, w.id))
    return std::nullopt;
  const auto where = held_location(cursor, root, folder.fd(), parent);
  if (!where || is_root_or_home_resolved(*where / name)) return std::nullopt;
  std::uint64_t holds = w.holds;
  const auto still_planned = [&](int moved) {
    std::vector<WholeFolder> inner;
    CoverageWalk again(plan, inner);
    const int fd = ::fcntl(moved, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    const Visit v = again.visit_open(fd, w.rel, w.id.st_dev);
    holds = v.holds;
    return v.covered && same_inode(v.id, w.id);
  };
  if (!trash.move_checked_to_trash_at(folder.fd(), name, *where / name, still_planned)) return std::nullopt;
  return holds;
}

}  // namespace

std::uint64_t trash_whole_folders(std::vector<DeferredDeletion>& files, std::vector<DeferredDeletion>& dirs) {
  std::vector<stdfs::path> roots;
  for (const auto* list : {&dirs, &files})
    for (const auto& e : *list)
      if (!e.root.empty() && std::find(roots.begin(), roots.end(), e.root) == roots.end()) roots.push_back(e.root);
  std::uint64_t deleted = 0;
  auto trash = platform::trash();
  for (const auto& root : roots) {
    PlannedTree plan;
    const auto below = [&](const DeferredDeletion& e) -> std::optional<std::string> {
      if (e.root != root) return std::nullopt;
      const auto rel = text_below(root, e.fullPath);
      if (!rel || rel->empty()) return std::nullopt;
      return std::string(*rel);
    };
    for (const auto& e : files)
      if (auto rel = below(e)) plan.files.insert(std::move(*rel));
    for (const auto& e : dirs)
      if (auto rel = below(e); rel && plan.dirs.insert(*rel).second)
        plan.child_dirs[std::string(parent_of(*rel))].push_back(*rel);
    // The topmost planned folders, in a fixed order.
    std::vector<std::string> tops;
    for (const auto& rel : plan.dirs) {
      const std::string_view up = parent_of(rel);
      if (up.empty() || !plan.dirs.contains(std::string(up))) tops.push_back(rel);
    }
    std::sort(tops.begin(), tops.end());
    for (auto& [_, kids] : plan.child_dirs) std::sort(kids.begin(), kids.end());
    FolderCursor cursor(root);
    std::unordered_set<std::string> moved;
    for (const auto& top : tops) {
      const int parent_fd = cursor.open_folder(parent_of(top));
      if (parent_fd < 0) continue;
      struct stat up {};
      std::vector<WholeFolder> whole;
      if (::fstat(parent_fd, &up) == 0) {
        CoverageWalk walk(plan, whole);
        const Visit v = walk.visit(parent_fd, top, up.st_dev);
        if (v.present && v.covered) whole.push_back({top, v.id, v.holds});
      }
      ::close(parent_fd);
      // Moved as soon as the walk read them, so that little time passes between the reading and the move.
      for (const auto& w : whole)
        if (const auto holds = trash_whole(cursor, root, plan, w, *trash)) {
          deleted += *holds + 1;
          moved.insert(w.rel);
        }
    }
    if (moved.empty()) continue;
    const auto gone = [&](const DeferredDeletion& e) {
      auto rel = below(e);
      for (std::string_view r = rel ? std::string_view(*rel) : std::string_view(); !r.empty(); r = parent_of(r))
        if (moved.contains(std::string(r))) return true;
      return false;
    };
    std::erase_if(files, gone);
    std::erase_if(dirs, gone);
  }
  return deleted;
}

bool is_read_only_archive_root(const stdfs::path& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return core::archive_kind_from_name(root.filename().string()).has_value();
}

namespace {

// True when `inner`'s chain of parents, walked by "..", reaches the folder `outer` (the same device and inode):
// links and second mounts of one folder are seen through.
bool lies_within(const stdfs::path& inner, const struct stat& outer) {
  int fd = ::open(inner.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  struct stat cur {};
  if (::fstat(fd, &cur) != 0) {
    ::close(fd);
    return false;
  }
  // A folder tree is never deeper than this; the count only guards the loop.
  for (int step = 0; step < 65536; ++step) {
    const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
    struct stat parent {};
    if (fd < 0 || ::fstat(fd, &parent) != 0) break;
    if (parent.st_dev == cur.st_dev && parent.st_ino == cur.st_ino) break;  // the filesystem's root
    if (parent.st_dev == outer.st_dev && parent.st_ino == outer.st_ino) {
      found = true;
      break;
    }
    cur = parent;
  }
  if (fd >= 0) ::close(fd);
  return found;
}

}  // namespace

core::CoreResult<void> check_sync_roots(const stdfs::path& leftRoot, const stdfs::path& rightRoot) {
  struct stat ls {}, rs {};
  // Archives and snapshots are read-only sides: nothing is written into them, so nothing can grow.
  if (::stat(leftRoot.c_str(), &ls) != 0 || ::stat(rightRoot.c_str(), &rs) != 0 || !S_ISDIR(ls.st_mode) ||
      !S_ISDIR(rs.st_mode))
    return {};
  const bool same = ls.st_dev == rs.st_dev && ls.st_ino == rs.st_ino;
  if (!same && !lies_within(rightRoot, ls) && !lies_within(leftRoot, rs)) return {};
  // Syncing a folder with itself or with a folder inside it copies the tree into itself, one level more each run.
  return std::unexpected(CoreError::invalid_input(
      fmt::format("同步的两个文件夹相同或互相包含 / Sync folders are the same or one lies inside the other: {} and {}",
                  core::display_path(leftRoot), core::display_path(rightRoot))));
}

namespace {

// The items' folders are walked by one cursor per root, in item order, so a deep tree costs about one step per
// folder. The writes themselves go beneath the root and refuse a link swapped in afterwards.
class RootResolver {
 public:
  explicit RootResolver(stdfs::path root) : root_(std::move(root)), cursor_(root_) {}

  core::CoreResult<stdfs::path> resolve(const std::string& cleaned) {
    const auto slash = cleaned.rfind('/');
    WalkStep st = cursor_.folder(slash == std::string::npos ? std::string_view() : std::string_view(cleaned).substr(0, slash));
    if (st.verdict == WalkVerdict::present)
      st = cursor_.entry(slash == std::string::npos ? std::string_view(cleaned) : std::string_view(cleaned).substr(slash + 1));
    switch (st.verdict) {
      case WalkVerdict::present:
      case WalkVerdict::missing: return root_ / cleaned;
      case WalkVerdict::link: return std::unexpected(link_refusal(cleaned));
      case WalkVerdict::io: break;
    }
    return std::unexpected(CoreError::io(std::error_code(st.err, std::generic_category())));
  }

 private:
  stdfs::path root_;
  FolderCursor cursor_;
};

// A copy the pool may take: a plain local file onto a writable root, checked as copy_path checks it.
enum class CopyRoute { pool, sameFile, oneByOne };

CopyRoute copy_route(const stdfs::path& src, const stdfs::path& dst, std::uint64_t& size) {
  if (!core::validate_user_path(src) || !core::validate_user_path(dst) || !guard_archive_entry_write(dst, "写入"))
    return CopyRoute::oneByOne;
  if (core::split_archive_virtual_path(core::display_path(src))) return CopyRoute::oneByOne;
  struct stat st {};
  if (!lstat_any_length(src, st) || !S_ISREG(st.st_mode)) return CopyRoute::oneByOne;
  size = static_cast<std::uint64_t>(st.st_size);
  struct stat dst_st {};
  // The same file under both names (a hard link, or a link to the source) needs no copy.
  if (stat_any_length(dst, dst_st) && dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino)
    return CopyRoute::sameFile;
  return CopyRoute::pool;
}

}  // namespace

core::CoreResult<SyncExecutionReport> execute_folder_sync(const stdfs::path& leftRoot, const stdfs::path& rightRoot,
                                                          const std::vector<SyncActionItem>& items, bool permanent) {
  if (auto v = core::validate_user_path(leftRoot); !v) return std::unexpected(v.error());
  if (auto v = core::validate_user_path(rightRoot); !v) return std::unexpected(v.error());
  if (auto v = check_sync_roots(leftRoot, rightRoot); !v) return std::unexpected(v.error());
  const bool left_ro = is_read_only_archive_root(leftRoot);
  const bool right_ro = is_read_only_archive_root(rightRoot);
  SyncExecutionReport report;
  std::vector<DeferredDeletion> files;
  std::vector<DeferredDeletion> dirs;
  RootResolver left_resolver(leftRoot), right_resolver(rightRoot);
  const auto side_path = [](RootResolver& resolver, const stdfs::path& root, bool ro,
                            const std::string& cleaned) -> core::CoreResult<stdfs::path> {
    if (ro) return root / cleaned;
    return resolver.resolve(cleaned);
  };
  // At most one failure per item, reported in item order.
  std::vector<std::string> item_error(items.size());
  struct Copy {
    std::size_t item;
    std::string_view tag;
    stdfs::path from, to, dst_root;
  };
  std::vector<Copy> copies;
  std::unordered_map<std::string_view, int> copies_of;
  for (std::size_t idx = 0; idx < items.size(); ++idx) {
    const auto& item = items[idx];
    if (!item.enabled || item.action == SyncAction::conflict || item.action == SyncAction::skip) {
      ++report.skippedItems;
      continue;
    }
    // A name that is not UTF-8 is acted on, and named in errors, in its own bytes; relPath only shows it.
    const std::string& shown = item.relBytes.empty() ? item.relPath : item.relBytes;
    auto cleaned = validate_relative_path(shown);
    if (!cleaned) {
      item_error[idx] = fmt::format("非法路径 {}: {}", shown, core::display_core_error(cleaned.error()));
      continue;
    }
    auto lp = side_path(left_resolver, leftRoot, left_ro, *cleaned);
    if (!lp) {
      item_error[idx] = fmt::format("安全拦截 {}: {}", shown, core::display_core_error(lp.error()));
      continue;
    }
    auto rp = side_path(right_resolver, rightRoot, right_ro, *cleaned);
    if (!rp) {
      item_error[idx] = fmt::format("安全拦截 {}: {}", shown, core::display_core_error(rp.error()));
      continue;
    }
    const auto copy = [&](std::string_view tag, bool dst_ro, std::string_view ro_text, const stdfs::path& src_root,
                          bool src_ro, const stdfs::path& src, const stdfs::path& dst, const stdfs::path& dst_root) {
      if (dst_ro) {
        item_error[idx] = fmt::format("{} {}: {}", tag, shown, ro_text);
        return;
      }
      copies.push_back({idx, tag, src_ro ? stdfs::path(src_root.string() + "!/" + item.relPath) : src, dst, dst_root});
      ++copies_of[item.relPath];
    };
    switch (item.action) {
      case SyncAction::copyLeftToRight:
        copy("L→R", right_ro, "右侧为只读压缩包 / Right root is a read-only archive", leftRoot, left_ro, *lp, *rp, rightRoot);
        break;
      case SyncAction::copyRightToLeft:
        copy("R→L", left_ro, "左侧为只读压缩包 / Left root is a read-only archive", rightRoot, right_ro, *rp, *lp, leftRoot);
        break;
      case SyncAction::deleteLeft:
        if (left_ro) item_error[idx] = fmt::format("删除 {}: 左侧为只读压缩包 / Left root is a read-only archive", item.relPath);
        else (item.isDir ? dirs : files).push_back({item.relPath, *lp, leftRoot});
        break;
      case SyncAction::deleteRight:
        if (right_ro) item_error[idx] = fmt::format("删除 {}: 右侧为只读压缩包 / Right root is a read-only archive", item.relPath);
        else (item.isDir ? dirs : files).push_back({item.relPath, *rp, rightRoot});
        break;
      default:
        break;
    }
  }

  const auto settle = [&](const Copy& c, const core::CoreResult<std::uint64_t>& r) {
    if (!r) {
      const auto& item = items[c.item];
      item_error[c.item] = fmt::format("{} {}: {}", c.tag, item.relBytes.empty() ? item.relPath : item.relBytes,
                                       core::display_core_error(r.error()));
      return;
    }
    ++report.copiedFiles;
    report.bytesTransferred += *r;
  };
  // Plain files go to the pool, one batch per destination root; a path named by more than one copy, and folders,
  // links and archive entries, are copied one by one in item order afterwards.
  std::vector<const Copy*> one_by_one;
  for (const bool to_right : {true, false}) {
    std::vector<FileCopyJob> jobs;
    std::vector<const Copy*> owners;
    for (const Copy& c : copies) {
      if ((c.tag == "L→R") != to_right) continue;
      std::uint64_t size = 0;
      const CopyRoute route =
          copies_of[items[c.item].relPath] > 1 ? CopyRoute::oneByOne : copy_route(c.from, c.to, size);
      if (route == CopyRoute::sameFile) {
        settle(c, std::uint64_t{0});
      } else if (route == CopyRoute::oneByOne) {
        one_by_one.push_back(&c);
      } else {
        jobs.push_back({c.from, c.to, size});
        owners.push_back(&c);
      }
    }
    auto results = copy_files_beneath(to_right ? rightRoot : leftRoot, jobs);
    for (std::size_t k = 0; k < owners.size(); ++k) settle(*owners[k], results[k]);
  }
  std::sort(one_by_one.begin(), one_by_one.end(), [](const Copy* a, const Copy* b) { return a->item < b->item; });
  for (const Copy* c : one_by_one) settle(*c, copy_path(c->from, c->to, c->dst_root));
  for (auto& e : item_error)
    if (!e.empty()) report.errors.push_back(std::move(e));

  // What an earlier run cut short left in the Trash goes first, whether or not this run moves anything there.
  if (!permanent)
    for (const auto& root : {leftRoot, rightRoot}) platform::trash()->sweep(root);
  // A folder whose whole content the plan deletes goes as one entry, so that it restores whole.
  if (!permanent) report.deletedItems += trash_whole_folders(files, dirs);
  auto outcome = delete_sync_files(files, permanent);
  report.deletedItems += outcome.deleted;
  report.skippedItems += outcome.skipped;
  for (auto& e : outcome.errors) report.errors.push_back(std::move(e));
  sort_dirs_deepest_first(dirs);
  RootCursors cursors;
  for (const auto& d : dirs) {
    auto r = delete_empty_dir(d.fullPath, permanent, d.root, cursors.of(d.root));
    if (!r) report.errors.push_back(fmt::format("删除 {}: {}", d.relPath, core::display_core_error(r.error())));
    else if (*r) ++report.deletedItems;
    else ++report.skippedItems;
  }
  return report;
}

}  // namespace paravonix::fs
