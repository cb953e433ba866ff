#include "paravonix/platform/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace paravonix::platform {

namespace {

namespace stdfs = std::filesystem;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

std::string errno_text(int e) { return std::system_category().message(e); }

// Only info files holding this key are ever removed by the sweep; readers of the Trash skip keys they do not know.
constexpr std::string_view kMarker = "X-Paravonix-Entry=1";
// Info files written where the system cannot make unnamed files start under this name; readers only list names
// ending ".trashinfo".
constexpr std::string_view kTempPrefix = ".paravonix-trashinfo-";
// Names tried for one entry before the Trash counts as full.
constexpr unsigned kNameAttempts = 64;

std::string uri_escape(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~' || c == '/' || c == '!' || c == '$' || c == '&' || c == '\'' ||
                      c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' ||
                      c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string info_text(std::string_view recorded) {
  std::string text = "[Trash Info]\nPath=";
  text += uri_escape(recorded);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  text += "\nDeletionDate=";
  text += date;
  text += '\n';
  text += kMarker;
  text += '\n';
  return text;
}

bool write_all(int fd, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// One Trash folder (home, or a top folder's), held open for the process: its files and info folders by
// descriptor, so nothing below is looked up by path again.
struct TrashDir {
  Fd files, info;
  dev_t dev = 0;
  std::string topdir;  // empty for the home Trash, whose info files record absolute paths
  bool locked = false;
};

// Opens (making it when asked) the folder `name` of `parent`, refusing a link and one owned by someone else.
Fd own_folder(int parent, const char* name, bool make) {
  if (make && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return Fd();
  Fd f(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || st.st_uid != ::geteuid()) return Fd();
  return f;
}

std::optional<TrashDir> open_trash(int base, const char* name, bool make, std::string topdir) {
  Fd top(own_folder(base, name, make));
  if (top.fd < 0) return std::nullopt;
  TrashDir t;
  t.files = own_folder(top.fd, "files", make);
  t.info = own_folder(top.fd, "info", make);
  struct stat st {};
  if (t.files.fd < 0 || t.info.fd < 0 || ::fstat(t.files.fd, &st) != 0) return std::nullopt;
  t.dev = st.st_dev;
  t.topdir = std::move(topdir);
  return t;
}

stdfs::path home_trash_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && *data == '/') return stdfs::path(data) / "Trash";
  const char* home = std::getenv("HOME");
  return stdfs::path(home != nullptr && *home ? home : "/") / ".local/share/Trash";
}

std::optional<TrashDir> open_home_trash(bool make) {
  const stdfs::path path = home_trash_path();
  if (make) {
    std::error_code ec;
    stdfs::create_directories(path.parent_path(), ec);
  }
  Fd parent(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return std::nullopt;
  return open_trash(parent.fd, path.filename().c_str(), make, {});
}

std::string unescape_mount(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct(s.substr(i + 1, 3));
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool path_begins(std::string_view path, std::string_view top) {
  if (top == "/") return !path.empty() && path.front() == '/';
  return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
}

// The mount point of the file system `dev` that holds `shown`: the longest mount point before it of that device.
std::optional<std::string> topdir_of(dev_t dev, std::string_view shown) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best, fallback;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majmin, root, mount;
    if (!(fields >> id >> parent >> majmin >> root >> mount)) continue;
    mount = unescape_mount(mount);
    if (!path_begins(shown, mount)) continue;
    unsigned maj = 0, min = 0;
    const bool same = std::sscanf(majmin.c_str(), "%u:%u", &maj, &min) == 2 && makedev(maj, min) == dev;
    if (same && mount.size() >= best.size()) best = mount;
    if (mount.size() >= fallback.size()) fallback = mount;
  }
  if (!best.empty()) return best;
  // Devices some file systems report for their files differ from the mount's own (subvolumes).
  struct stat st {};
  if (!fallback.empty() && ::stat(fallback.c_str(), &st) == 0 && st.st_dev == dev) return fallback;
  return std::nullopt;
}

// The top folder's Trash: "$topdir/.Trash/$uid" when the administrator made ".Trash" (a sticky folder, no link),
// else "$topdir/.Trash-$uid".
std::optional<TrashDir> open_top_trash(const std::string& topdir, dev_t dev, bool make) {
  Fd top(::open(topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (top.fd < 0 || ::fstat(top.fd, &st) != 0 || st.st_dev != dev) return std::nullopt;
  const std::string uid = std::to_string(::geteuid());
  Fd shared(::openat(top.fd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (shared.fd >= 0 && ::fstat(shared.fd, &st) == 0 && (st.st_mode & S_ISVTX) != 0)
    if (auto t = open_trash(shared.fd, uid.c_str(), make, topdir); t && t->dev == dev) return t;
  const std::string own = ".Trash-" + uid;
  if (auto t = open_trash(top.fd, own.c_str(), make, topdir); t && t->dev == dev) return t;
  return std::nullopt;
}

// Removes this program's own leftovers: its temporaries, and its info files whose item is not in files/ (the
// run ended between writing the info file and moving the item). Skipped while another run writes there.
void sweep_dir(TrashDir& t) {
  Fd lock(::openat(t.info.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) return;
  Fd list(::openat(t.info.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = list.fd >= 0 ? ::fdopendir(list.fd) : nullptr;
  if (d == nullptr) return;
  list.release();
  std::vector<std::string> remove;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.starts_with(kTempPrefix)) {
      remove.emplace_back(name);
      continue;
    }
    constexpr std::string_view ext = ".trashinfo";
    if (name.size() <= ext.size() || !name.ends_with(ext)) continue;
    const std::string item(name.substr(0, name.size() - ext.size()));
    struct stat st {};
    if (::fstatat(t.files.fd, item.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) continue;
    Fd f(::openat(t.info.fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) continue;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (::pread(f.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) continue;
    if (text.find("\n" + std::string(kMarker) + "\n") != std::string::npos) remove.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : remove) ::unlinkat(t.info.fd, name.c_str(), 0);
}

// The name the attempt-th try takes: the item's own, two counted ones, then one with a random number, so that a
// name already in the Trash many times costs a few probes and not one per earlier copy.
std::string entry_name(const std::string& stem, unsigned attempt, std::mt19937_64& rng) {
  if (attempt == 0) return stem;
  if (attempt < 3) return stem + "." + std::to_string(attempt + 1);
  return stem + "." + std::to_string(1'000'000'000 + rng() % 9'000'000'000ULL);
}

// Writes the info file under a free name with its content in place before the name appears; returns the name
// taken.
std::expected<std::string, int> reserve_entry(TrashDir& t, const std::string& stem, std::string_view text,
                                              std::mt19937_64& rng) {
  Fd temp(::openat(t.info.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  std::string temp_name;
  if (temp.fd < 0) {
    for (unsigned n = 0; n < 1000 && temp.fd < 0; ++n) {
      temp_name = std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(n);
      temp = Fd(::openat(t.info.fd, temp_name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (temp.fd < 0 && errno != EEXIST) return std::unexpected(errno);
    }
    if (temp.fd < 0) return std::unexpected(EEXIST);
  }
  const auto drop_temp = [&] {
    if (!temp_name.empty()) ::unlinkat(t.info.fd, temp_name.c_str(), 0);
  };
  if (!write_all(temp.fd, text)) {
    const int e = errno;
    drop_temp();
    return std::unexpected(e);
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(temp.fd);
  for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string entry = entry_name(stem, attempt, rng);
    struct stat st {};
    // A file of that name without its info file is left as it is.
    if (::fstatat(t.files.fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    const std::string info_name = entry + ".trashinfo";
    const int r = temp_name.empty()
                      ? ::linkat(AT_FDCWD, proc.c_str(), t.info.fd, info_name.c_str(), AT_SYMLINK_FOLLOW)
                      : ::linkat(t.info.fd, temp_name.c_str(), t.info.fd, info_name.c_str(), 0);
    if (r != 0) {
      if (errno == EEXIST) continue;
      const int e = errno;
      drop_temp();
      return std::unexpected(e);
    }
    drop_temp();
    return entry;
  }
  drop_temp();
  return std::unexpected(EEXIST);
}

bool same_folder(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `folder` (absolute) leads to the folder `held` now, looked up as any path is; one too long for the
// system is walked from "/".
bool leads_to(const stdfs::path& folder, const struct stat& held) {
  struct stat st {};
  if (folder.native().size() < PATH_MAX) return ::stat(folder.c_str(), &st) == 0 && same_folder(st, held);
  Fd cur(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : folder.relative_path()) {
    if (cur.fd < 0) return false;
    if (!part.empty()) cur = Fd(::openat(cur.fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return cur.fd >= 0 && ::fstat(cur.fd, &st) == 0 && same_folder(st, held);
}

// Copies a file, link or empty folder into files/ for a Trash on another file system; the copy appears whole
// under its name or not at all.
int copy_into(int dirfd, const std::string& name, int files_fd, const std::string& entry) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    target.resize(static_cast<std::size_t>(n));
    return ::symlinkat(target.c_str(), files_fd, entry.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISDIR(st.st_mode)) {
    Fd dir(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return errno;
    DIR* d = ::fdopendir(dir.fd);
    if (d == nullptr) return errno;
    dir.release();
    bool empty = true;
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    ::closedir(d);
    if (!empty) return EXDEV;
    return ::mkdirat(files_fd, entry.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
  }
  if (!S_ISREG(st.st_mode)) return EXDEV;
  Fd src(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (src.fd < 0) return errno;
  Fd dst(::openat(files_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, st.st_mode & 07777));
  if (dst.fd < 0) return errno;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(src.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (!write_all(dst.fd, std::string_view(buf, static_cast<std::size_t>(n)))) return errno;
  }
  if (::fsync(dst.fd) != 0) return errno;
  const std::string proc = "/proc/self/fd/" + std::to_string(dst.fd);
  return ::linkat(AT_FDCWD, proc.c_str(), files_fd, entry.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

class DesktopTrash final : public Trash {
 public:
  std::expected<void, std::string> move_to_trash(std::span<const stdfs::path> paths) override {
    for (const auto& p : paths) {
      std::error_code ec;
      stdfs::path abs = stdfs::absolute(p, ec);
      if (ec) return std::unexpected(ec.message());
      stdfs::path name = abs.filename();
      if (name.empty()) abs = abs.parent_path(), name = abs.filename();
      if (name.empty()) return std::unexpected("no file name: " + p.string());
      const stdfs::path parent = stdfs::canonical(abs.parent_path(), ec);
      if (ec) return std::unexpected(ec.message());
      Fd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (dir.fd < 0) return std::unexpected(errno_text(errno));
      if (auto r = move_to_trash_at(dir.fd, name.string(), parent / name); !r) return r;
    }
    return {};
  }

  std::expected<void, std::string> move_to_trash_at(int dirfd, const std::string& name,
                                                    const stdfs::path& shown) override {
    return move_at(dirfd, name, shown, {});
  }

  std::expected<void, std::string> move_checked_to_trash_at(int dirfd, const std::string& name,
                                                            const stdfs::path& shown,
                                                            const std::function<bool(int)>& check) override {
    return move_at(dirfd, name, shown, check);
  }

 private:
  std::expected<void, std::string> move_at(int dirfd, const std::string& name, const stdfs::path& shown,
                                           const std::function<bool(int)>& check) {
    struct stat item {}, held {};
    if (::fstatat(dirfd, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(dirfd, &held) != 0)
      return std::unexpected(errno_text(errno));
    // A restore goes to the recorded path: it must lead to where the item is taken from, not through a link or
    // another folder put on its way since the caller looked.
    stdfs::path where = shown;
    if (!shown.is_absolute() || !leads_to(shown.parent_path(), held)) {
      auto here = folder_location(dirfd);
      if (!here) return std::unexpected(std::string("the folder no longer stands at the path to record for it"));
      where = *here / name;
    }
    std::lock_guard lock(mutex_);
    TrashDir* t = pick(item.st_dev, where.string());
    if (t == nullptr) return std::unexpected("无法打开回收站 / Cannot open the Trash");
    std::string recorded = where.string();
    if (!t->topdir.empty()) {
      recorded = t->topdir == "/" ? recorded.substr(1) : recorded.substr(std::min(recorded.size(), t->topdir.size() + 1));
    }
    // Room for ".trashinfo" and a number within one name, cut where a character begins.
    std::size_t keep = std::min<std::size_t>(name.size(), 200);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    const std::string stem = name.substr(0, keep);
    const std::string text = info_text(recorded);
    std::expected<std::string, int> entry;
    for (int tries = 0;; ++tries) {
      entry = reserve_entry(*t, stem, text, rng_);
      if (!entry) return std::unexpected(errno_text(entry.error()));
      if (t->dev != item.st_dev) break;
      if (::renameat2(dirfd, name.c_str(), t->files.fd, entry->c_str(), RENAME_NOREPLACE) == 0)
        return check ? checked(*t, *entry, dirfd, name, check) : std::expected<void, std::string>{};
      const int e = errno;
      // One device number over two mounts of it (a bind mount, a subvolume): the move becomes a copy.
      if (e == EXDEV) break;
      ::unlinkat(t->info.fd, (*entry + ".trashinfo").c_str(), 0);
      // Another program took that name in files/ meanwhile: the next free one.
      if (e == EEXIST && tries < 100) continue;
      return std::unexpected(errno_text(e));
    }
    const std::string info_name = *entry + ".trashinfo";
    if (const int e = copy_into(dirfd, name, t->files.fd, *entry); e != 0) {
      ::unlinkat(t->info.fd, info_name.c_str(), 0);
      return std::unexpected(e == EXDEV ? std::string("跨文件系统无法移入回收站 / Cannot move to a Trash on another file system")
                                        : errno_text(e));
    }
    if (::unlinkat(dirfd, name.c_str(), S_ISDIR(item.st_mode) ? AT_REMOVEDIR : 0) == 0) return {};
    // The original stays: the Trash copy goes again so that nothing is there twice.
    const int e = errno;
    ::unlinkat(t->files.fd, entry->c_str(), S_ISDIR(item.st_mode) ? AT_REMOVEDIR : 0);
    ::unlinkat(t->info.fd, info_name.c_str(), 0);
    return std::unexpected(errno_text(e));
  }

  // The moved item shown to `check`; refused, it goes back under its own name and its info file goes.
  static std::expected<void, std::string> checked(TrashDir& t, const std::string& entry, int dirfd,
                                                  const std::string& name, const std::function<bool(int)>& check) {
    Fd moved(::openat(t.files.fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (moved.fd >= 0 && check(moved.fd)) return {};
    // Something took the name meanwhile: the item stays in the Trash whole, where a restore finds all of it.
    if (::renameat2(t.files.fd, entry.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) != 0) return {};
    ::unlinkat(t.info.fd, (entry + ".trashinfo").c_str(), 0);
    return std::unexpected(std::string("the item changed while it was moved"));
  }

 public:
  void sweep(const stdfs::path& near) override {
    std::lock_guard lock(mutex_);
    struct stat st {};
    if (::stat(near.c_str(), &st) != 0) return;
    (void)pick(st.st_dev, stdfs::absolute(near).string(), false);
  }

 private:
  // The Trash an item of device `dev` goes to: the home one on the same file system, else its top folder's, else
  // the home one by copy. Each is swept of this program's leftovers when first opened.
  TrashDir* pick(dev_t dev, const std::string& shown, bool make = true) {
    const std::string home_path = home_trash_path().string();
    if (home_key_ != home_path || !home_ || !still_there(*home_, home_path)) {
      home_ = open_home_trash(make);
      if (home_) home_key_ = home_path;
      if (home_) ready(*home_);
    }
    if (home_ && home_->dev == dev) return &*home_;
    auto it = tops_.find(dev);
    // A top folder whose Trash could not be made is not tried again for each item: those go home by copy.
    if (it == tops_.end()) {
      std::optional<TrashDir> t;
      if (auto top = topdir_of(dev, shown)) t = open_top_trash(*top, dev, make);
      if (t) ready(*t);
      if (t || make) it = tops_.insert_or_assign(dev, std::move(t)).first;
    }
    if (it != tops_.end() && it->second) return &*it->second;
    return home_ ? &*home_ : nullptr;
  }

  // The Trash removed or replaced while the process runs is opened again.
  static bool still_there(const TrashDir& t, const std::string& path) {
    struct stat held {}, now {};
    return ::fstat(t.info.fd, &held) == 0 && ::stat((path + "/info").c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
  }

  static void ready(TrashDir& t) {
    sweep_dir(t);
    // Held while this process writes there, so that another run's sweep leaves its entries alone.
    t.locked = ::flock(t.info.fd, LOCK_SH) == 0;
  }

  std::mutex mutex_;
  std::mt19937_64 rng_{std::random_device{}()};
  std::string home_key_;
  std::optional<TrashDir> home_;
  std::map<dev_t, std::optional<TrashDir>> tops_;
};

std::mutex g_mutex;
std::shared_ptr<Trash> g_trash;

}  // namespace

std::optional<stdfs::path> folder_location(int dirfd) {
  char buf[PATH_MAX + 1];
  const std::string proc = "/proc/self/fd/" + std::to_string(dirfd);
  const ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
  struct stat held {};
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf) || buf[0] != '/' || ::fstat(dirfd, &held) != 0) return std::nullopt;
  stdfs::path where(std::string(buf, static_cast<std::size_t>(n)));
  if (!leads_to(where, held)) return std::nullopt;
  return where;
}

std::shared_ptr<Trash> make_desktop_trash() { return std::make_shared<DesktopTrash>(); }

std::shared_ptr<Trash> trash() {
  std::lock_guard lock(g_mutex);
  if (!g_trash) g_trash = make_desktop_trash();
  return g_trash;
}

std::shared_ptr<Trash> set_trash(std::shared_ptr<Trash> replacement) {
  std::lock_guard lock(g_mutex);
  auto old = std::move(g_trash);
  g_trash = std::move(replacement);
  return old;
}

}  // namespace paravonix::platform
