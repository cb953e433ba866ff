/*
 * Turns inotify events into ChangeNotice calls made on one background thread. add_folder registers
 * watches from the caller's thread, and the background thread adds more as folders appear in
 * recursive trees, so the descriptor-to-path map is shared under a mutex. The thread sleeps in
 * poll on the inotify descriptor and on an eventfd that the destructor uses to stop it. Notices go
 * out with the mutex released, so a callback may itself call add_folder.
 */
#include "paravonix/platform/change_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace paravonix::platform {

namespace stdfs = std::filesystem;

namespace {

// The last two flags restrict what can be watched: adding fails if the path is not a folder or is
// itself a symbolic link.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

struct Watch {
  stdfs::path path;
  bool recursive = false;
};

class InotifyWatcher final : public ChangeWatcher {
 public:
  InotifyWatcher(int ifd, int stopfd, ChangeCallback cb) : ifd_(ifd), stopfd_(stopfd), cb_(std::move(cb)) {
    // Started in the body, when all the members that run() uses are initialised.
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "pvx-inotify");
  }
  ~InotifyWatcher() override {
    // The write makes stopfd_ readable, which wakes a poll that has no timeout. The join must come
    // before the closes, since the thread still uses both descriptors, and for the same reason the
    // watcher must not be destroyed from inside its own callback.
    const std::uint64_t one = 1;
    (void)::write(stopfd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(ifd_);
    ::close(stopfd_);
  }

  std::expected<void, std::string> add_folder(const stdfs::path& folder, bool recursive) override {
    std::lock_guard lock(mutex_);
    roots_.push_back(folder);
    const int wd = ::inotify_add_watch(ifd_, folder.c_str(), kMask);
    if (wd < 0) return std::unexpected(std::string(std::strerror(errno)));
    // inotify returns the same descriptor for a folder already watched, so a later call replaces
    // the stored path and flag.
    wds_[wd] = {folder, recursive};
    // Null, because what the folder already holds is not news.
    if (recursive) add_below(folder, nullptr);
    return {};
  }

 private:
  // Watches every folder below `dir` on the same device; `found` collects what they hold (for new folders).
  void add_below(const stdfs::path& dir, std::vector<stdfs::path>* found) {
    // Callers hold mutex_, since this writes wds_. The device number of `dir` is the yardstick
    // that keeps the walk off other mounts.
    struct stat top {};
    if (::lstat(dir.c_str(), &top) != 0) return;
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const stdfs::path p = it->path();
      // Files are collected too, before the test below that lets only folders be watched.
      if (found) found->push_back(p);
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != top.st_dev) continue;
      const int wd = ::inotify_add_watch(ifd_, p.c_str(), kMask);
      if (wd < 0) continue;
      wds_[wd] = {p, true};
      add_below(p, found);
    }
  }

  // A moved folder keeps its descriptors: only the paths they stand for change.
  void rename_prefix(const stdfs::path& from, const stdfs::path& to) {
    const std::string f = from.string();
    for (auto& [wd, w] : wds_) {
      const std::string s = w.path.string();
      // Moving /a/b to /a/c turns /a/b/x into /a/c/x. The check for "/" after the prefix leaves a
      // neighbour such as /a/bc alone.
      if (s == f) w.path = to;
      else if (s.size() > f.size() && s.compare(0, f.size(), f) == 0 && s[f.size()] == '/')
        w.path = to.string() + s.substr(f.size());
    }
  }

  void deliver(ChangeKind kind, std::vector<stdfs::path> paths) {
    if (paths.empty()) return;
    ChangeNotice n;
    n.kind = kind;
    n.paths = std::move(paths);
    cb_(n);
  }

  void handle(const inotify_event& ev, std::map<std::uint32_t, stdfs::path>& moved_from) {
    // An overflow event belongs to no watch, so it has to be handled before the descriptor is
    // looked up.
    if (ev.mask & IN_Q_OVERFLOW) {
      std::vector<stdfs::path> roots;
      {
        std::lock_guard lock(mutex_);
        roots = roots_;
      }
      deliver(ChangeKind::any, std::move(roots));
      return;
    }
    stdfs::path path;
    bool recursive = false;
    {
      std::lock_guard lock(mutex_);
      auto it = wds_.find(ev.wd);
      if (it == wds_.end()) return;
      // The kernel has dropped this watch, for example because the folder was deleted, so its
      // entry goes too.
      if (ev.mask & IN_IGNORED) {
        wds_.erase(it);
        return;
      }
      path = it->second.path;
      recursive = it->second.recursive;
    }
    // The name is empty when the event concerns the watched folder itself.
    if (ev.len > 0 && ev.name[0] != '\0') path /= ev.name;
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    if (ev.mask & IN_MOVED_FROM) {
      // Both halves of a move carry the same cookie, which lets the arrival find the old path. The
      // departure is still reported at once as a removal.
      moved_from[ev.cookie] = path;
      deliver(ChangeKind::remove, {path});
      return;
    }
    if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && is_dir && recursive) {
      std::vector<stdfs::path> paths{path};
      std::lock_guard lock(mutex_);
      auto from = (ev.mask & IN_MOVED_TO) ? moved_from.find(ev.cookie) : moved_from.end();
      if (from != moved_from.end()) {
        rename_prefix(from->second, path);
        moved_from.erase(from);
      } else {
        // The watch is set before the contents are listed, so an entry made in between may be
        // reported twice but does not slip through.
        const int wd = ::inotify_add_watch(ifd_, path.c_str(), kMask);
        if (wd >= 0) wds_[wd] = {path, true};
      }
      // What the new folder already holds was made before its watch existed.
      add_below(path, &paths);
      // mutex_ is held here, and a callback that called add_folder would block on it. The notice
      // is parked and run() sends it after handle() returns.
      lock_free_deliver_ = {ChangeKind::create, std::move(paths)};
      return;
    }
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) return deliver(ChangeKind::create, {path});
    if (ev.mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF)) return deliver(ChangeKind::remove, {path});
    if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return deliver(ChangeKind::modify, {path});
    deliver(ChangeKind::other, {path});
  }

  void run() {
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buf[64 * 1024];
    std::map<std::uint32_t, stdfs::path> moved_from;
    pollfd fds[2] = {{ifd_, POLLIN, 0}, {stopfd_, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ChangeNotice n;
        n.error = true;
        n.message = std::strerror(errno);
        // A failed poll is final: one error notice goes out and the thread ends.
        cb_(n);
        return;
      }
      // Tested before reading, so events still queued at shutdown are dropped instead of
      // delivered.
      if (fds[1].revents != 0) return;
      const ssize_t len = ::read(ifd_, buf, sizeof buf);
      if (len <= 0) continue;
      for (char* p = buf; p < buf + len;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        handle(*ev, moved_from);
        if (!lock_free_deliver_.paths.empty()) {
          // Emptied before the callback runs, as leftover paths would be taken for a new notice
          // after the next event.
          auto pending = std::move(lock_free_deliver_);
          lock_free_deliver_ = {};
          deliver(pending.kind, std::move(pending.paths));
        }
        // Events vary in length: a fixed header followed by `len` bytes of name, padding included.
        p += sizeof(inotify_event) + ev->len;
      }
      // A move out of every watched folder never gets its second half.
      moved_from.clear();
    }
  }

  struct Pending {
    ChangeKind kind = ChangeKind::any;
    std::vector<stdfs::path> paths;
  };

  int ifd_;
  int stopfd_;
  ChangeCallback cb_;
  // Guards wds_ and roots_, which the caller's thread and the watcher's thread both use.
  std::mutex mutex_;
  std::unordered_map<int, Watch> wds_;
  std::vector<stdfs::path> roots_;
  // Touched by the watcher's thread alone, so it needs no lock; empty paths mean nothing is
  // waiting.
  Pending lock_free_deliver_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<ChangeWatcher>, std::string> make_change_watcher(ChangeCallback callback) {
  // Non-blocking, so a read with nothing queued returns instead of hanging where a stop could not
  // reach it. Close-on-exec keeps the descriptor out of programs started later.
  const int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ifd < 0) return std::unexpected(std::string(std::strerror(errno)));
  const int stopfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopfd < 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(ifd);
    return std::unexpected(std::string(std::strerror(e)));
  }
  // From here the watcher owns both descriptors and closes them in its destructor.
  return std::unique_ptr<ChangeWatcher>(new InotifyWatcher(ifd, stopfd, std::move(callback)));
}

}  // namespace paravonix::platform
