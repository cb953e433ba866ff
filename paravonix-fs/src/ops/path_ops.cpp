/*
 * Provides the file operations the folder tools build on: links and mount points recognised,
 * deletion, renaming rules, and copies that replace a target in one step. Operations given a root
 * open folders below it by descriptor without following links, and then act on names relative to
 * that descriptor, so a folder swapped during the work does not redirect them. Copies go through a
 * temporary in the target folder, are flushed, and are then put in place. A single copy does this
 * file by file, while the bulk copy works in batches and flushes whole file systems. Internal
 * helpers hand back errno values or negated ones, which the public functions turn into results.
 */
#include "paravonix/fs/path_ops.hpp"
#include "ops/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "paravonix/core/paths.hpp"
#include "paravonix/core/temp_file.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/platform/trash.hpp"

namespace paravonix::fs {

namespace stdfs = std::filesystem;
using core::CoreError;

namespace {

// Shared by all copies in the process and passed to the code that makes temporary names. It is
// atomic because the bulk copy creates temporaries from several threads at once.
std::atomic<std::uint64_t> g_copy_temp_counter{1};

// Holds a placeholder for the path, so callers pass it through fmt::runtime.
constexpr std::string_view kDestLinkMsg =
    "拒绝通过目标符号链接覆盖外部文件 / Refusing to overwrite through destination symlink: {}";

// The default argument reads errno at the moment of the call, so a call without arguments must
// directly follow the system call that failed.
std::error_code errno_code(int e = errno) { return {e, std::generic_category()}; }

CoreError io_errno(int e = errno) { return CoreError::io(errno_code(e)); }

// Closes a descriptor on every path out.
struct Fd {
  // May also hold a negated errno from the open helpers; negative values are not closed, so a
  // failure can be stored and read back from here.
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands ownership to the caller and leaves -1, so the destructor no longer closes the
  // descriptor.
  int release() { return std::exchange(fd, -1); }
};

bool lstat_path(const stdfs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

// A folder whose device differs from its parent's is a mount point.
bool is_mount_point(const stdfs::path& p, const struct stat& st) {
  // st has to describe p itself, taken without following links. The root folder is its own parent,
  // so the devices match and it does not count as a mount point here.
  if (!S_ISDIR(st.st_mode)) return false;
  struct stat parent {};
  stdfs::path par = p.parent_path();
  if (par.empty()) par = ".";
  if (::stat(par.c_str(), &parent) != 0) return false;
  return parent.st_dev != st.st_dev;
}

bool is_link_stat(const stdfs::path& p, const struct stat& st) { return S_ISLNK(st.st_mode) || is_mount_point(p, st); }

// Empty when the path does not resolve, for instance because it does not exist; callers choose
// their own fallback.
std::optional<stdfs::path> canonical_of(const stdfs::path& p) {
  std::error_code ec;
  auto c = stdfs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// Returns true when the mode was really changed, and false when the bit was already set or a call
// failed. The other mode bits are kept.
bool add_owner_write(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  if (st.st_mode & S_IWUSR) return false;
  return ::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

// Removes what dirfd/name is, below links and mount points never followed.
int remove_tree_at(int dirfd, const char* name, dev_t dev) {
  // Returns 0 or an errno value. A name that is already gone counts as removed, so a deletion
  // running alongside does not cause a failure here.
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  // dev is the device of the tree's top folder. A folder on another device is a mounted file
  // system, and its content is left alone.
  if (st.st_dev != dev) return EXDEV;
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = ::fdopendir(fd);
  // After success the stream owns the descriptor and closedir closes it; after failure it is still
  // ours to close.
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return e;
  }
  int first = 0;
  // Names are collected before anything is deleted, so that removing entries does not disturb the
  // directory stream being read.
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  for (const auto& n : names) {
    int e = remove_tree_at(::dirfd(d), n.c_str(), dev);
    // Keeps going after a failure, so siblings are still removed. The first error is the one
    // returned, and the folder itself then stays.
    if (e != 0 && first == 0) first = e;
  }
  ::closedir(d);
  if (first != 0) return first;
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int remove_tree(const stdfs::path& p) {
  stdfs::path parent = p.parent_path();
  if (parent.empty()) parent = ".";
  Fd dfd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.fd < 0) return errno;
  struct stat st {};
  if (::fstatat(dfd.fd, p.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // The device is taken from p itself, not from its parent, as the limit that the recursion may
  // not cross.
  return remove_tree_at(dfd.fd, p.filename().c_str(), st.st_dev);
}

// -errno on failure.
int open_root_fd(const stdfs::path& root) {
  // The root may be reached through a link, since O_NOFOLLOW is not given here; the rule against
  // links starts below it. An empty root means the current folder.
  int fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

// One folder step below dirfd, never through a link; create makes it when missing.
int open_child_dir(int dirfd, const char* name, bool create) {
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST means that someone else made the name between the two calls, as parallel copies into
    // sibling folders can. The second open still refuses it if it is a link or not a folder.
    if (::mkdirat(dirfd, name, 0777) != 0 && errno != EEXIST) return -errno;
    fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd >= 0 ? fd : -errno;
}

int walk_beneath(int rootfd, const stdfs::path& rel, bool create) {
  // Works on a duplicate because the loop closes each folder once the next is open, while rootfd
  // stays with the caller. At most two descriptors are held here, however deep the path.
  int cur = ::dup(rootfd);
  if (cur < 0) return -errno;
  for (const auto& part : rel) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    // Stepping up could leave the root, so it is refused with the same code the kernel uses for
    // leaving the tree.
    if (name == "..") {
      ::close(cur);
      return -EXDEV;
    }
    int next = open_child_dir(cur, name.c_str(), create);
    ::close(cur);
    if (next < 0) return next;
    cur = next;
  }
  return cur;
}

// The parent of root/rel beneath root, and rel's last part.
int open_parent_beneath(const stdfs::path& root, const stdfs::path& rel, std::string& name) {
  name = rel.filename().string();
  // These names do not denote an entry inside the parent, so there would be nothing to act on by
  // name.
  if (name.empty() || name == "." || name == "..") return -EINVAL;
  return open_dir_beneath(root, rel.parent_path(), false);
}

bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
  UChar32 c = 0;
  std::int32_t pos = static_cast<std::int32_t>(i);
  U8_NEXT(s.data(), pos, static_cast<std::int32_t>(s.size()), c);
  len = static_cast<std::size_t>(pos) - i;
  // A malformed byte sequence decodes to a negative value and is not a space, so broken input is
  // kept instead of trimmed. len gives the bytes consumed in either case.
  return c >= 0 && u_isUWhiteSpace(c);
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trim_unicode(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_unicode_space(s, 0, len)) s.remove_prefix(len);
  while (!s.empty()) {
    // Walk back to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // Continuation bytes look like 10xxxxxx, so for U+3000, spelled E3 80 80, the walk goes back
    // two bytes and decodes three. The length comparison makes sure that the decoded character
    // reaches exactly to the end before it is cut off.
    if (!is_unicode_space(s, start, len) || start + len != s.size()) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

namespace detail {
// Reads the counter without advancing it.
std::uint64_t peek_copy_temp_counter() { return g_copy_temp_counter.load(); }
}  // namespace detail

// Compares whole components: /a/b/c starts with /a/b, but /a/bc does not. Equal paths count as a
// match, and so does an empty prefix.
bool path_starts_with(const stdfs::path& path, const stdfs::path& prefix) {
  auto pi = path.begin();
  for (auto it = prefix.begin(); it != prefix.end(); ++it, ++pi) {
    if (it->empty() && std::next(it) == prefix.end()) return true;  // trailing "/"
    if (pi == path.end() || *pi != *it) return false;
  }
  return true;
}

// Mount points count as links here, so that callers treat both as borders not to cross. A path
// that cannot be examined is not a link.
bool is_link(const stdfs::path& path) {
  struct stat st {};
  return lstat_path(path, st) && is_link_stat(path, st);
}

bool is_readonly(const stdfs::path& path) {
  struct stat st {};
  // Judges the owner's write bit alone and follows links. A path that does not exist is not
  // read-only.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

namespace {

// The English verb of each operation label the callers pass; any other label reads as a change.
std::string_view operation_in_english(std::string_view label) {
  static constexpr std::pair<std::string_view, std::string_view> kVerbs[] = {
      {"删除", "delete"},  {"删除目录", "delete a folder in"}, {"写入", "write"},
      {"重命名", "rename"}, {"创建目录", "create a folder in"}, {"修改时间戳", "change the timestamp of"},
  };
  for (const auto& [zh, en] : kVerbs)
    if (zh == label) return en;
  return "change";
}

}  // namespace

// The check looks at the form of the path, not at the disk: text that splits into an archive and
// an entry is refused, and the label only shapes the message.
core::CoreResult<void> guard_archive_entry_write(const stdfs::path& path, std::string_view label) {
  const std::string text = core::display_path(path);
  if (core::split_archive_virtual_path(text))
    return std::unexpected(CoreError::permission_denied(fmt::format(
        "无法对只读压缩包条目执行{0} / Cannot {1} a read-only archive entry: {2}", label, operation_in_english(label), text)));
  return {};
}

// Resolves links first, so that a link leading to the home folder is judged by where it leads. A
// path that does not resolve is judged as written.
bool is_root_or_home(const stdfs::path& path) { return is_root_or_home_resolved(canonical_of(path).value_or(path)); }

bool is_root_or_home_resolved(const stdfs::path& target) {
  if (!target.has_relative_path()) return true;
  if (target.lexically_normal() == target.root_path()) return true;
  auto home = core::home_dir();
  if (!home) return false;
  // With home at /home/u, both /home/u and /home are refused, while /home/u/docs is allowed. The
  // home path is resolved too, since the target normally is and the two must be comparable.
  stdfs::path home_target = canonical_of(*home).value_or(*home);
  // A folder that holds home would take it along.
  return path_starts_with(home_target, target);
}

std::expected<void, std::string> move_to_trash(const stdfs::path& path) {
  const stdfs::path one[] = {path};
  return platform::trash()->move_to_trash(one);
}

core::CoreResult<void> remove_permanently(const stdfs::path& path) {
  struct stat st {};
  // Something already absent counts as a successful removal.
  if (!lstat_path(path, st)) return errno == ENOENT ? core::CoreResult<void>{} : std::unexpected(io_errno());
  if (is_link_stat(path, st)) {
    // The link itself; a mount point can only be left (rmdir fails with EBUSY).
    if (::unlink(path.c_str()) == 0) return {};
    if (::rmdir(path.c_str()) == 0) return {};
    return std::unexpected(io_errno());
  }
  if (S_ISDIR(st.st_mode)) {
    int e = remove_tree(path);
    // Missing write permission inside the tree is the one failure worth a second try: the owner's
    // write bit is added throughout and the removal runs once more. The first pass may already
    // have removed a part.
    if (e == EACCES || e == EPERM) {
      clear_readonly_recursive(path);
      e = remove_tree(path);
    }
    if (e != 0) return std::unexpected(io_errno(e));
    return {};
  }
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  if (e == EACCES || e == EPERM) {
    // The folder holding it is what grants the unlink on Linux.
    add_owner_write(path.parent_path().empty() ? stdfs::path(".") : path.parent_path());
    if (::unlink(path.c_str()) == 0) return {};
    e = errno;
  }
  return std::unexpected(io_errno(e));
}

void clear_readonly_recursive(const stdfs::path& path) {
  struct stat st {};
  // Links and mount points are left alone, so no permission changes outside the tree.
  if (!lstat_path(path, st) || is_link_stat(path, st)) return;
  if (S_ISDIR(st.st_mode)) {
    // The write bit of a folder decides whether its entries can be removed, so folders need it as
    // well as files.
    add_owner_write(path);
    std::error_code ec;
    for (stdfs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      clear_readonly_recursive(it->path());
    return;
  }
  if ((st.st_mode & S_IWUSR) == 0) add_owner_write(path);
}

std::expected<void, std::error_code> set_readonly_attribute(const stdfs::path& path, bool readonly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_code());
  const bool is_ro = (st.st_mode & S_IWUSR) == 0;
  if (is_ro == readonly) return {};
  mode_t mode = st.st_mode & 07777;
  // The two directions are not mirror images: 0664 made read-only becomes 0444, and made writable
  // again becomes 0644, because the owner's bit alone is given back. Nothing changes when the file
  // is already in the wanted state.
  mode = readonly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(errno_code());
  return {};
}

core::CoreResult<void> delete_fs_path(const stdfs::path& path, bool permanent) {
  // The refusals come before the existence test, so a forbidden path gives an error even when
  // nothing is there.
  if (auto v = core::validate_user_path(path); !v) return v;
  if (auto g = guard_archive_entry_write(path, "删除"); !g) return g;
  if (is_root_or_home(path))
    return std::unexpected(CoreError::permission_denied(
        fmt::format("拒绝删除系统根目录或用户主目录 / Refusing to delete filesystem root or home directory: {}",
                    core::display_path(path))));
  struct stat st {};
  if (!lstat_path(path, st)) {
    // ENOTDIR means that a parent in the path is a file, so the target cannot exist and there is
    // nothing to delete.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(io_errno());
  }
  if (permanent) return remove_permanently(path);
  auto t = move_to_trash(path);
  if (t) return {};
  struct stat target {};
  // A link whose target is missing is removed directly when the Trash did not take it. For other
  // failures the path stays in place and the error is returned, with no silent change to permanent
  // deletion.
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) != 0) return remove_permanently(path);
  return std::unexpected(CoreError::internal(
      fmt::format("移入回收站失败 / Failed to move to Trash ({}): {}", core::display_path(path), t.error())));
}

core::CoreResult<std::string> validate_new_name(std::string_view name, const NameLabel& label) {
  // The trimmed text is what gets checked and returned, so callers should use the result and not
  // their own input.
  const std::string_view t = trim_unicode(name);
  if (t.empty())
    return std::unexpected(CoreError::invalid_input(fmt::format("{}不能为空 / {} cannot be empty", label.zh, label.en)));
  if (t == "." || t == "..")
    return std::unexpected(CoreError::permission_denied(fmt::format(
        "非法的{0}（不允许 '.' 或 '..'）: {2} / {1} cannot be '.' or '..': {2}", label.zh, label.en, t)));
  // The explicit length 3 keeps the NUL in the set; a view made from the plain literal would end
  // before it.
  if (t.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::unexpected(CoreError::permission_denied(fmt::format(
        "{0}不能包含路径分隔符或空字符: {2} / {1} cannot contain a path separator or NUL character: {2}", label.zh, label.en, t)));
  // "C:" reads as a drive prefix where the folder views come from; refuse it everywhere alike.
  if (t.size() >= 2 && t[1] == ':' && ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z')) && t.size() == 2)
    return std::unexpected(CoreError::permission_denied(fmt::format("非法的{0}: {2} / {1} is not valid: {2}", label.zh, label.en, t)));
  return std::string(t);
}

bool is_same_file(const stdfs::path& a, const stdfs::path& b) {
  auto ca = canonical_of(a);
  auto cb = canonical_of(b);
  // Two hard links to one file resolve to different paths and therefore compare as different. If
  // either side does not resolve, the paths are compared as written.
  if (ca && cb) return *ca == *cb;
  return a == b;
}

// The folder itself counts as inside. A target that does not exist yet is resolved through its
// nearest existing parent, so a link on the way is still seen through.
bool is_inside_folder(const stdfs::path& folder, const stdfs::path& path) {
  auto cf = canonical_of(folder);
  if (!cf) return false;
  if (auto cp = canonical_of(path)) return path_starts_with(*cp, *cf);
  std::vector<stdfs::path> missing;
  stdfs::path cur = stdfs::absolute(path);
  while (true) {
    std::error_code ec;
    if (stdfs::exists(cur, ec)) break;
    if (!cur.has_filename() || !cur.has_parent_path() || cur.parent_path() == cur) return false;
    // For /a/new/x with only /a present, this collects x and then new, and the loop below appends
    // them in reverse to give /a/new/x again.
    missing.push_back(cur.filename());
    cur = cur.parent_path();
  }
  auto base = canonical_of(cur);
  if (!base) return false;
  stdfs::path full = *base;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) full /= *it;
  return path_starts_with(full.lexically_normal(), *cf);
}

// Returns a descriptor the caller must close, or a negated errno. One openat2 call does the lookup
// where it can; otherwise walk_beneath steps through the folders and makes missing ones when
// create is set.
int open_dir_beneath(const stdfs::path& root, const stdfs::path& rel, bool create) {
  Fd rootfd(open_root_fd(root));
  if (rootfd.fd < 0) return rootfd.release();
  // An empty or "." path means the root itself. It is answered here because openat2 reports an
  // empty path as missing.
  bool plain = true;
  for (const auto& part : rel) plain = plain && (part.empty() || part == ".");
  if (plain) return rootfd.release();
  {
    // With create, a missing folder on the way sends the call to the walk, which makes it.
    static std::atomic<bool> no_openat2{false};
    if (!no_openat2.load(std::memory_order_relaxed)) {
      open_how how{};
      how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
      // The kernel itself refuses links and steps out of the root during the lookup, so there is
      // no gap between a check and the open.
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      const std::string text = rel.string();
      long fd = ::syscall(SYS_openat2, rootfd.fd, text.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // A path too long for one lookup is walked one folder at a time.
      if (errno != ENOSYS && errno != EPERM && errno != EAGAIN && errno != ENAMETOOLONG && !(create && errno == ENOENT))
        return -errno;
      // Only a kernel without the call is remembered for the whole process; the other fallbacks
      // apply to this one lookup. Relaxed order is enough, because a thread that sees the old
      // value just makes one more failing call.
      if (errno == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
    }
  }
  return walk_beneath(rootfd.fd, rel, create);
}

// A missing last part gives true, since a new name can still be created there. A missing parent
// gives false, because the parent is opened without creating it.
bool beneath_without_links(const stdfs::path& root, const stdfs::path& rel) {
  std::string name;
  Fd parent(open_parent_beneath(root, rel, name));
  if (parent.fd < 0) return false;
  struct stat st {};
  if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return !S_ISLNK(st.st_mode);
}

core::CoreResult<void> write_file_beneath(const stdfs::path& root, const stdfs::path& rel, std::string_view bytes,
                                          const core::WriteTargetRules& rules) {
  const std::string name = rel.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(io_errno(EINVAL));
  // Missing parent folders are created here, and the write below then works inside this
  // descriptor.
  Fd dir(open_dir_beneath(root, rel.parent_path(), true));
  if (dir.fd < 0) {
    const int e = -dir.release();
    // A link, a step out of the root or a file in place of a folder shows up as one of these codes
    // and is reported as a refusal; other codes pass on as plain input/output errors.
    if (e == ELOOP || e == EXDEV || e == ENOTDIR)
      return std::unexpected(CoreError::permission_denied(fmt::format(
          "拒绝通过符号链接/联接点读写或删除目录外文件 / Symlink or reparse point rejected: {}", rel.string())));
    return std::unexpected(io_errno(e));
  }
  struct stat st {};
  if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(
        CoreError::permission_denied(fmt::format(fmt::runtime(kDestLinkMsg), core::display_path(root / rel))));
  return core::write_file_at(dir.fd, name, bytes, root / rel, rules);
}

namespace {

// Has the same contract as open_parent_beneath, but lets a cursor find the folder when one is
// given. Callers put the result in an Fd, so the descriptor is theirs to close.
int open_parent_with(FolderCursor* cursor, const stdfs::path& root, const stdfs::path& rel, std::string& name) {
  if (!cursor) return open_parent_beneath(root, rel, name);
  const std::string_view text = rel.native();
  const auto slash = text.rfind('/');
  name = std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return -EINVAL;
  // "a/b/c.txt" splits into folder "a/b" and name "c.txt"; "top.txt" gives an empty folder, which
  // stands for the root.
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
  for (std::size_t at = 0; at <= folder.size();) {
    std::size_t end = folder.find('/', at);
    if (end == std::string_view::npos) end = folder.size();
    const std::string_view part = folder.substr(at, end - at);
    // The text goes to the cursor as it is, so dot components are turned away first.
    if (part == "." || part == "..") return -EXDEV;
    at = end + 1;
  }
  return cursor->open_folder(folder);
}

}  // namespace

core::CoreResult<void> remove_beneath(const stdfs::path& root, const stdfs::path& rel, FolderCursor* cursor) {
  std::string name;
  Fd parent(open_parent_with(cursor, root, rel, name));
  // If the parent is gone, the entry is gone too, which counts as success just like a missing
  // entry.
  if (parent.fd < 0) return parent.fd == -ENOENT ? core::CoreResult<void>{} : std::unexpected(io_errno(-parent.fd));
  struct stat st {};
  if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? core::CoreResult<void>{} : std::unexpected(io_errno());
  struct stat pst {};
  // The parent's state serves twice: its device tells a mount point from a plain folder, and its
  // mode is needed if the write bit has to be added.
  if (::fstat(parent.fd, &pst) != 0) return std::unexpected(io_errno());
  if (S_ISLNK(st.st_mode) || (S_ISDIR(st.st_mode) && st.st_dev != pst.st_dev)) {
    // The link itself; a mount point can only be left (rmdir fails with EBUSY).
    if (::unlinkat(parent.fd, name.c_str(), 0) == 0) return {};
    if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0) return {};
    return std::unexpected(io_errno());
  }
  if (S_ISDIR(st.st_mode)) {
    int e = remove_tree_at(parent.fd, name.c_str(), st.st_dev);
    if (e == EACCES || e == EPERM) {
      // This step works by path, while both removal passes go through the parent descriptor.
      clear_readonly_recursive(root / rel);
      e = remove_tree_at(parent.fd, name.c_str(), st.st_dev);
    }
    if (e != 0) return std::unexpected(io_errno(e));
    return {};
  }
  if (::unlinkat(parent.fd, name.c_str(), 0) == 0) return {};
  int e = errno;
  if (e == EACCES || e == EPERM) {
    // The folder holding it is what grants the unlink on Linux.
    if ((pst.st_mode & S_IWUSR) == 0) (void)::fchmod(parent.fd, (pst.st_mode & 07777) | S_IWUSR);
    if (::unlinkat(parent.fd, name.c_str(), 0) == 0) return {};
    e = errno;
  }
  return std::unexpected(io_errno(e));
}

// True means that this call removed the folder. False means that it was not empty or its parent is
// missing, and neither is an error.
core::CoreResult<bool> remove_empty_dir_beneath(const stdfs::path& root, const stdfs::path& rel, FolderCursor* cursor) {
  std::string name;
  Fd parent(open_parent_with(cursor, root, rel, name));
  if (parent.fd < 0) return parent.fd == -ENOENT ? core::CoreResult<bool>{false} : std::unexpected(io_errno(-parent.fd));
  // A negative value is a negated errno, 0 means not an empty folder, and a positive value allows
  // the removal. Even if something is added after this check, AT_REMOVEDIR fails on a folder with
  // content.
  const int empty = empty_folder_at(parent.fd, name.c_str());
  if (empty < 0) return std::unexpected(io_errno(-empty));
  if (empty == 0) return false;
  if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0) return true;
  int e = errno;
  if (e == EACCES || e == EPERM) {
    struct stat pst {};
    if (::fstat(parent.fd, &pst) == 0 && (pst.st_mode & S_IWUSR) == 0)
      (void)::fchmod(parent.fd, (pst.st_mode & 07777) | S_IWUSR);
    if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0) return true;
    e = errno;
  }
  return std::unexpected(io_errno(e));
}

namespace {

// What stands at the target name may be replaced by a copy: nothing, a regular file or (failing at the move) a folder.
core::CoreResult<void> check_copy_target(int dirfd, const std::string& dst_name, const stdfs::path& dst) {
  struct stat st {};
  // Nothing found at the name means that nothing can be overwritten. This is a judgement of the
  // moment, so move_copy_temp repeats it just before the replacement.
  if (::fstatat(dirfd, dst_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (S_ISLNK(st.st_mode))
    return std::unexpected(CoreError::permission_denied(fmt::format(fmt::runtime(kDestLinkMsg), core::display_path(dst))));
  // A FIFO or device node is never replaced by a regular file.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(core::non_regular_file_error(dst, 0));
  return {};
}

// Copies src into a new temporary of dirfd (unnamed where the file system allows) with the source's time and
// permission bits; flushed to disk when durable is set. Left open until it is put in place; on failure nothing is
// left of it.
core::CoreResult<std::uint64_t> write_copy_temp(int dirfd, const stdfs::path& src, bool durable, core::FolderTemp& out) {
  // Opening without blocking keeps a FIFO from hanging the copy before its type is known; once it
  // proves to be a regular file, the flag is cleared again.
  Fd in(open_any_length(src, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(io_errno());
  struct stat src_st {};
  if (::fstat(in.fd, &src_st) != 0) return std::unexpected(io_errno());
  // A FIFO or device would block or never end.
  if (!S_ISREG(src_st.st_mode)) return std::unexpected(io_errno(S_ISDIR(src_st.st_mode) ? EISDIR : EINVAL));
  ::fcntl(in.fd, F_SETFL, 0);
  // One buffer per thread, reused from file to file, so parallel copies neither share nor
  // reallocate it.
  thread_local std::vector<char> buf(256 * 1024);

  auto made = core::FolderTemp::open(dirfd, {".paravonix-copy-", &g_copy_temp_counter});
  if (!made) {
    if (made.error() == core::make_error_code(core::AtomicWriteError::tempNamesExhausted))
      return std::unexpected(CoreError::io("failed to allocate unique temporary file for copy"));
    return std::unexpected(CoreError::io(made.error()));
  }
  // The temporary passes to the caller before the first byte is written, so the caller's cleanup
  // covers it even if something throws.
  out = std::move(*made);

  std::uint64_t total = 0;
  int fail = 0;
  while (true) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail = errno;
      break;
    }
    if (n == 0) break;
    std::size_t off = 0;
    while (off < static_cast<std::size_t>(n)) {
      // A write may take fewer bytes than offered, so the rest is offered again from the new
      // offset.
      ssize_t w = ::write(out.fd(), buf.data() + off, static_cast<std::size_t>(n) - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail = errno;
        break;
      }
      off += static_cast<std::size_t>(w);
    }
    if (fail != 0) break;
    total += static_cast<std::uint64_t>(n);
  }
  if (fail == 0) {
    // Set after the last write, because writing would move the modification time forward again.
    // The access time is left as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, src_st.st_mtim};
    (void)::futimens(out.fd(), times);
    // Scripts stay executable; setuid and setgid do not travel.
    (void)::fchmod(out.fd(), src_st.st_mode & 0777 & ~mode_t(S_ISUID | S_ISGID));
  }
  // Without durable the data may still be in memory, and the caller has to sync it before putting
  // the file in place.
  if (fail == 0 && durable && ::fsync(out.fd()) != 0) fail = errno;
  if (fail != 0) {
    out.discard();
    return std::unexpected(io_errno(fail));
  }
  return total;
}

// Puts the temporary over the target, judging again what stands there now; the temporary is gone either way.
core::CoreResult<void> move_copy_temp(int dirfd, core::FolderTemp& temp, const std::string& dst_name,
                                      const stdfs::path& dst) {
  auto judge = [&] { return check_copy_target(dirfd, dst_name, dst); };
  if (auto c = judge(); !c) {
    temp.discard();
    return c;
  }
  // A new target is linked straight to its name; one made meanwhile is judged again and replaced.
  struct stat st {};
  // Decides whether placing may replace. A name that appears after this look makes the first
  // attempt fail with file_exists and is judged before a second, replacing attempt.
  const bool exists = ::fstatat(dirfd, dst_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  std::error_code ec = temp.place(dst_name, exists);
  if (ec == std::errc::file_exists && !exists) {
    if (auto c = judge(); !c) {
      temp.discard();
      return c;
    }
    ec = temp.place(dst_name, true);
  }
  // The close result counts, since some file systems report a failed write only then. In that case
  // the target has already been replaced and the error is still returned.
  const int closed = ec ? 0 : temp.close();
  temp.discard();
  if (ec) return std::unexpected(CoreError::io(ec));
  if (closed != 0) return std::unexpected(io_errno(closed));
  return {};
}

}  // namespace

core::CoreResult<std::uint64_t> copy_file_via_temp(const stdfs::path& src, const stdfs::path& dst,
                                                   const stdfs::path& root) {
  stdfs::path folder = dst.parent_path();
  Fd dir;
  if (!root.empty()) {
    // With a root, missing folders are made below it without following links; without one, the
    // ordinary creation applies and links in the path are followed.
    dir.fd = open_dir_beneath(root, folder.lexically_relative(root), true);
    if (dir.fd < 0) return std::unexpected(io_errno(-dir.release()));
  } else {
    if (!folder.empty()) {
      std::error_code ec;
      stdfs::create_directories(folder, ec);
      if (ec) return std::unexpected(CoreError::io(ec));
    } else {
      folder = ".";
    }
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  // Every step below works inside this one folder descriptor, so a link swapped in meanwhile redirects nothing.
  if (dir.fd < 0) return std::unexpected(io_errno());
  const std::string dst_name = dst.filename().string();
  if (dst_name.empty()) return std::unexpected(io_errno(EISDIR));
  if (auto c = check_copy_target(dir.fd, dst_name, dst); !c) return std::unexpected(c.error());
  core::FolderTemp temp;
  // Flushed before the move, so that the name does not come to stand for content that has not
  // reached the disk.
  auto total = write_copy_temp(dir.fd, src, true, temp);
  if (!total) return total;
  if (auto m = move_copy_temp(dir.fd, temp, dst_name, dst); !m) return std::unexpected(m.error());
  return total;
}

namespace {

struct CopyFolder {
  std::string rel;
  int fd = -1;  // or -errno
  dev_t dev = 0;
};

// Bounds one batch: the temporaries waiting for the sync (each an open descriptor until it is put in place), and
// the folders held open meanwhile.
constexpr std::size_t kCopyBatchFiles = 8192;

// A quarter of the descriptors the process may open, so a batch never runs out of them.
std::size_t copy_batch_files() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kCopyBatchFiles;
  // An open file limit of 1024 gives 256 files, a limit of 40 would give 10 and is raised to 16,
  // and 65536 would give 16384 and is cut to 8192.
  return std::clamp<std::size_t>(static_cast<std::size_t>(rl.rlim_cur / 4), 16, kCopyBatchFiles);
}
constexpr std::size_t kCopyBatchFolders = 256;
// One GiB of source data as announced by the jobs, not as measured while copying.
constexpr std::uint64_t kCopyBatchBytes = std::uint64_t{1} << 30;

}  // namespace

std::vector<core::CoreResult<std::uint64_t>> copy_files_beneath(const stdfs::path& root,
                                                                const std::vector<FileCopyJob>& jobs) {
  // Results keep the order of the jobs, whatever order the work is done in.
  std::vector<core::CoreResult<std::uint64_t>> out(jobs.size(), std::uint64_t{0});
  std::vector<std::string> folder_of(jobs.size()), name_of(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    folder_of[i] = jobs[i].dst.parent_path().lexically_relative(root).string();
    name_of[i] = jobs[i].dst.filename().string();
  }
  std::vector<std::size_t> order(jobs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Brings jobs for one folder together so that it is opened once per batch; the stable sort keeps
  // their given order within the folder.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return folder_of[a] < folder_of[b]; });

  // One descriptor per file system written to, for the sync that makes the moves durable at the end.
  std::vector<std::pair<dev_t, int>> devices;
  std::vector<std::size_t> moved;  // jobs whose target now holds the new content
  std::vector<dev_t> dev_of(jobs.size());
  std::vector<core::FolderTemp> temp(jobs.size());
  const std::size_t batch_files = copy_batch_files();
  std::size_t pos = 0;
  while (pos < order.size()) {
    // One batch: whole folders while they fit, at least one folder.
    std::vector<CopyFolder> folders;
    std::vector<std::size_t> batch, group;
    std::uint64_t bytes = 0;
    while (pos < order.size() && folders.size() < kCopyBatchFolders) {
      const std::string& rel = folder_of[order[pos]];
      // The size limit does not apply to an empty batch, so a single job larger than the limit
      // still runs, alone. A folder with more files than fit goes on in the next batch and is
      // opened again there.
      if (batch.size() >= batch_files || (!batch.empty() && bytes + jobs[order[pos]].size > kCopyBatchBytes)) break;
      bytes += jobs[order[pos]].size;
      // Comparing with the last folder is enough, because the jobs are sorted by folder. group
      // then maps each batch position to its folder.
      if (folders.empty() || folders.back().rel != rel) folders.push_back({rel});
      batch.push_back(order[pos]);
      group.push_back(folders.size() - 1);
      ++pos;
    }
    // Whatever throws from here on, the batch's temporaries go and its folders close before it travels on.
    struct BatchGuard {
      // The guard is declared after the vectors of this batch, so it is destroyed before them and
      // its references are still valid.
      std::vector<CopyFolder>& folders;
      const std::vector<std::size_t>& batch;
      const std::vector<std::size_t>& group;
      std::vector<core::FolderTemp>& temp;
      ~BatchGuard() {
        // Before the folders they lie in close.
        for (std::size_t k = 0; k < batch.size(); ++k) temp[batch[k]].discard();
        for (CopyFolder& f : folders)
          if (f.fd >= 0) ::close(std::exchange(f.fd, -1));
      }
    } guard{folders, batch, group, temp};
    // Isolation keeps a thread that waits for these loops from picking up unrelated outer tasks in
    // the meantime.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(std::size_t{0}, folders.size(), [&](std::size_t g) {
        CopyFolder& f = folders[g];
        // Each task writes its own element alone, so no lock is needed. A folder that cannot be
        // opened keeps its negated errno, which later becomes the result of each of its jobs.
        f.fd = open_dir_beneath(root, f.rel, true);
        if (f.fd < 0) return;
        struct stat st {};
        if (::fstat(f.fd, &st) == 0) f.dev = st.st_dev;
      });
      tbb::parallel_for(std::size_t{0}, batch.size(), [&](std::size_t k) {
        const std::size_t j = batch[k];
        const CopyFolder& f = folders[group[k]];
        if (f.fd < 0) {
          out[j] = std::unexpected(io_errno(-f.fd));
          return;
        }
        if (name_of[j].empty() || name_of[j] == "." || name_of[j] == "..") {
          out[j] = std::unexpected(io_errno(EISDIR));
          return;
        }
        if (auto c = check_copy_target(f.fd, name_of[j], jobs[j].dst); !c) {
          out[j] = std::unexpected(c.error());
          return;
        }
        // Not flushed here; one syncfs per device below replaces a flush per file.
        out[j] = write_copy_temp(f.fd, jobs[j].src, false, temp[j]);
      });
    });
    // Every temporary reaches the disk before any target is replaced: a crash leaves each target old or new.
    std::vector<char> placed(batch.size(), 0);
    std::vector<std::pair<dev_t, int>> synced;  // device, errno of its sync
    for (const CopyFolder& f : folders) {
      if (f.fd < 0) continue;
      bool known = false;
      for (const auto& d : synced) known = known || d.first == f.dev;
      if (known) continue;
      // Folders on the same device share one sync, and its error is kept so that it can be charged
      // to the files of that device.
      synced.emplace_back(f.dev, ::syncfs(f.fd) == 0 ? 0 : errno);
      bool kept = false;
      for (const auto& d : devices) kept = kept || d.first == f.dev;
      if (!kept) {
        // The batch closes its folders at its end, so a duplicate is kept open for the final sync
        // of the moves.
        const int dupfd = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
        if (dupfd >= 0) devices.emplace_back(f.dev, dupfd);
      }
    }
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(std::size_t{0}, batch.size(), [&](std::size_t k) {
        const std::size_t j = batch[k];
        // No open temporary means that the job already failed and its error is in the result.
        if (!temp[j].is_open()) return;
        const CopyFolder& f = folders[group[k]];
        int sync_err = 0;
        for (const auto& d : synced)
          if (d.first == f.dev) sync_err = d.second;
        if (sync_err != 0) {
          // A failed sync leaves it unknown whether the content reached the disk, so the old
          // target is kept.
          temp[j].discard();
          out[j] = std::unexpected(io_errno(sync_err));
          return;
        }
        placed[k] = 1;
        if (auto m = move_copy_temp(f.fd, temp[j], name_of[j], jobs[j].dst); !m) out[j] = std::unexpected(m.error());
      });
    });
    // Only jobs that were moved and have no error can be affected by the final sync.
    for (std::size_t k = 0; k < batch.size(); ++k)
      if (out[batch[k]] && placed[k]) moved.push_back(batch[k]);
    for (std::size_t k = 0; k < batch.size(); ++k) dev_of[batch[k]] = folders[group[k]].dev;
  }
  // The moves themselves reach the disk before the copies count as done.
  for (const auto& [dev, fd] : devices) {
    const int e = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (e == 0) continue;
    // The targets already carry the new content, but it is not certain to last, so these jobs are
    // reported as failed after all.
    for (std::size_t j : moved)
      if (dev_of[j] == dev) out[j] = std::unexpected(io_errno(e));
  }
  return out;
}

core::CoreResult<std::uint64_t> copy_dir_recursive(const stdfs::path& src, const stdfs::path& dst,
                                                   std::set<stdfs::path>& visited, bool top,
                                                   const stdfs::path& root) {
  // The top target may be a link the caller chose; further down, a link would lead the copy out of
  // the target tree.
  if (!top && is_link(dst))
    return std::unexpected(
        CoreError::permission_denied(fmt::format(fmt::runtime(kDestLinkMsg), core::display_path(dst))));
  std::error_code ec;
  if (!root.empty()) {
    Fd made(open_dir_beneath(root, dst.lexically_relative(root), true));
    if (made.fd < 0) return std::unexpected(io_errno(-made.release()));
  } else {
    stdfs::create_directories(dst, ec);
    if (ec) return std::unexpected(CoreError::io(ec));
  }
  // The names are read completely before the first copy, so a read error is noticed before any
  // child has been written.
  std::vector<stdfs::path> children;
  for (stdfs::directory_iterator it(src, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    children.push_back(it->path().filename());
  }
  if (ec) return std::unexpected(CoreError::io(ec));
  std::uint64_t total = 0;
  for (const auto& name : children) {
    const stdfs::path cs = src / name;
    const stdfs::path cd = dst / name;
    struct stat st {};
    if (!lstat_path(cs, st)) return std::unexpected(io_errno());
    // Links and mount points in the source are left out without an error, which also keeps linked
    // loops from being followed.
    if (is_link_stat(cs, st)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (auto c = canonical_of(cs)) {
        // Each resolved source folder is copied once. If it does not resolve, the copy goes on
        // without this protection.
        if (!visited.insert(*c).second) continue;
      }
      auto r = copy_dir_recursive(cs, cd, visited, false, root);
      // The first failure ends the whole copy; what was written before it stays in place.
      if (!r) return r;
      total += *r;
    } else if (S_ISREG(st.st_mode)) {
      auto r = copy_file_via_temp(cs, cd, root);
      if (!r) return r;
      total += *r;
    }
    // FIFOs, sockets and devices are not files to copy.
  }
  return total;
}

core::CoreResult<std::uint64_t> copy_path(const stdfs::path& src, const stdfs::path& dst, const stdfs::path& root) {
  if (auto v = core::validate_user_path(src); !v) return std::unexpected(v.error());
  if (auto v = core::validate_user_path(dst); !v) return std::unexpected(v.error());
  if (auto g = guard_archive_entry_write(dst, "写入"); !g) return std::unexpected(g.error());
  if (auto split = core::split_archive_virtual_path(core::display_path(src))) {
    struct stat st {};
    if (lstat_path(dst, st) && S_ISLNK(st.st_mode))
      return std::unexpected(
          CoreError::permission_denied(fmt::format(fmt::runtime(kDestLinkMsg), core::display_path(dst))));
    // The entry is held in memory as a whole and then written, so its size adds to the memory in
    // use.
    auto bytes = core::read_archive_entry(split->first, split->second);
    if (!bytes) return std::unexpected(bytes.error());
    if (!root.empty()) {
      if (auto w = write_file_beneath(root, dst.lexically_relative(root), *bytes); !w) return std::unexpected(w.error());
    } else if (auto w = core::write_file_checked(dst, *bytes); !w) {
      return std::unexpected(w.error());
    }
    return bytes->size();
  }
  struct stat st {};
  if (!lstat_path(src, st)) return std::unexpected(CoreError::not_found(src.string()));
  if (S_ISDIR(st.st_mode) && !is_link_stat(src, st)) {
    // Otherwise the copy would create folders inside the tree it is still reading.
    if (is_inside_folder(src, dst))
      return std::unexpected(CoreError::invalid_input(fmt::format(
          "无法将文件夹复制到其自身或子目录中 / Cannot copy directory into itself: {} -> {}", src.string(), dst.string())));
    std::set<stdfs::path> visited;
    // The source root is entered first, so that meeting it again further down does not start the
    // copy over.
    if (auto c = canonical_of(src)) visited.insert(*c);
    return copy_dir_recursive(src, dst, visited, true, root);
  }
  struct stat dst_st {};
  // Replacing a file with a copy of itself gains nothing, so success with 0 bytes is returned and
  // the file stays untouched.
  if (::stat(dst.c_str(), &dst_st) == 0 && is_same_file(src, dst)) return std::uint64_t{0};
  return copy_file_via_temp(src, dst, root);
}

}  // namespace paravonix::fs
