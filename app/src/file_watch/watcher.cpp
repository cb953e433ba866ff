/*
 * Watches the files and folders of one tab and emits a bundled event when something outside the
 * application changes them. Starting a watch turns the paths into targets, builds a watcher whose
 * callback filters notices, and installs it in the shared state in place of the former one.
 * Notices that pass the filter go through a channel to a detached thread, which gathers them until
 * things are quiet. A generation counter lets a newer start call overtake an older one, and
 * replaced watches are destroyed outside the state lock.
 */
#include "file_watch/watcher.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/platform/change_watch.hpp"

namespace paravonix::app {

namespace stdfs = std::filesystem;

namespace {

// First-in, first-out between the filter and the event thread; closed when the filter (the watcher) goes.
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::vector<std::string>> batches;
  bool closed = false;
  void send(std::vector<std::string> b) {
    {
      std::lock_guard lock(m);
      // A batch that arrives after closing is dropped, since the event thread no longer reads.
      if (closed) return;
      batches.push_back(std::move(b));
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(m);
      closed = true;
    }
    cv.notify_all();
  }
  // Waits until `deadline` (none: for ever). Empty optional: timed out; `closed` tells a closed channel.
  std::optional<std::vector<std::string>> receive(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                  bool& was_closed) {
    std::unique_lock lock(m);
    // The predicate guards against spurious wake-ups and against a batch or a close that came
    // before the wait began.
    const auto ready = [&] { return closed || !batches.empty(); };
    if (deadline) cv.wait_until(lock, *deadline, ready);
    else cv.wait(lock, ready);
    was_closed = closed;
    // Closing wins over waiting batches: what is still queued is discarded, so no event follows
    // once the watch is gone.
    if (closed || batches.empty()) return std::nullopt;
    auto b = std::move(batches.front());
    batches.pop_front();
    return b;
  }
};

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

// Gives none for a path that does not exist, as after a deletion; callers then have just the plain
// key.
std::optional<std::string> canonical_key(const stdfs::path& p) {
  std::error_code ec;
  auto c = stdfs::canonical(p, ec);
  if (ec) return std::nullopt;
  return normalize_watch_path(c);
}

// Blocks for the first batch, then collects more until a gap of kQuietGap passes without one, and
// emits a single event for the whole burst. It returns as soon as the channel is closed, without
// emitting what it had gathered.
void watch_event_loop(std::shared_ptr<Channel> ch, std::function<void(std::string_view, std::string)> emit,
                      std::string tabId) {
  while (true) {
    bool closed = false;
    auto first = ch->receive(std::nullopt, closed);
    if (!first) return;
    std::set<std::string> paths(first->begin(), first->end());
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      auto next = ch->receive(std::chrono::steady_clock::now() + kQuietGap, closed);
      if (closed) return;
      if (!next) break;
      paths.insert(next->begin(), next->end());
      // Every batch restarts the quiet gap, so a steady stream of changes would delay the event
      // without end; this limit forces it out.
      if (std::chrono::steady_clock::now() - start >= kMaxCollect) break;
    }
    ExternalChangePayload payload{tabId, {}};
    for (const auto& p : paths) {
      // The set has removed duplicates and sorted the paths, so a cut at the limit keeps those
      // that sort first.
      if (payload.paths.size() == kMaxChangePaths) break;
      payload.paths.push_back(p);
    }
    if (payload.paths.empty() || !emit) continue;
    // An exception leaving a detached thread would end the process, so a failing emit costs this
    // one event and the loop goes on.
    try {
      emit(kExternalChangeEvent, pj::to_json(payload));
    } catch (...) {
    }
  }
}

}  // namespace

// The installed watcher: dropping it stops the notifications, which closes the channel and ends the event thread.
struct ActiveWatch {
  std::unique_ptr<platform::ChangeWatcher> watcher;
  std::shared_ptr<Channel> channel;
  std::string tabId;
  std::vector<std::string> signature;
  ~ActiveWatch() {
    // The watcher goes first because its callback feeds the channel; closing afterwards wakes the
    // event thread and lets it finish.
    watcher.reset();
    if (channel) channel->close();
  }
};

// A file target matches by equality alone. A folder target "/a/b" also covers "/a/b/c" but not
// "/a/bc", and one ending in a slash, such as "/", covers whatever starts with it.
bool path_matches_target(std::string_view target, std::string_view key, bool folder) {
  if (key == target) return true;
  if (!folder) return false;
  if (!target.empty() && target.back() == '/' && key.starts_with(target)) return true;
  return key.size() > target.size() && key.starts_with(target) && key[target.size()] == '/';
}

// Compares both spellings of the changed path with both spellings of the target, so a watch set
// through a symbolic link still matches notices that name the real location.
bool watch_target_matches(const WatchTarget& t, std::string_view key, const std::optional<std::string>& canonical) {
  const auto covers = [&](std::string_view k) {
    if (path_matches_target(t.watchKey, k, t.folder)) return true;
    return t.canonicalKey && path_matches_target(*t.canonicalKey, k, t.folder);
  };
  return covers(key) || (canonical && covers(*canonical));
}

// Drops changes anywhere below a .git folder, plus system litter and the temporary or backup files
// of editors. Names are lowered first, so "Thumbs.db" matches too.
bool is_ignored_change_path(const stdfs::path& path) {
  for (const auto& part : path) {
    std::string s = part.string();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (s == ".git") return true;
  }
  std::string name = path.filename().string();
  if (name.empty()) return false;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name == ".ds_store" || name == "thumbs.db" || name == "desktop.ini" || name.starts_with("~$") ||
         name.ends_with(".tmp") || name.ends_with(".swp") || name.ends_with(".swx") || name.ends_with("~");
}

// An empty tab id or a list without a usable path stops the current watch and counts as success.
// So does being overtaken by a newer call, which leaves the installed watch to that call.
std::expected<void, std::string> start_path_watcher(FileWatchState& state, const std::string& tabId,
                                                    const std::vector<std::string>& paths) {
  // Each call takes the next number; once the counter has moved on, this call is stale and must
  // not install anything.
  const std::uint64_t ticket = state.generation->fetch_add(1) + 1;
  const auto stale = [&] { return state.generation->load() != ticket; };
  std::vector<std::string> signature;
  std::vector<WatchTarget> targets;
  std::vector<std::pair<stdfs::path, bool>> requests;
  std::set<std::pair<std::string, bool>> requested;
  if (!trim_ws(tabId).empty()) {
    for (const auto& raw : paths) {
      std::string_view e = trim_ws(raw);
      while (!e.empty() && e.front() == '"') e.remove_prefix(1);
      while (!e.empty() && e.back() == '"') e.remove_suffix(1);
      if (e.empty() || e.starts_with("demo://") || core::parse_git_virtual_path(e)) continue;
      // A path inside an archive is watched through the archive file: "/x/a.zip!/in/b.txt" becomes
      // "/x/a.zip".
      if (auto bang = e.find("!/"); bang != std::string_view::npos) {
        e = trim_ws(e.substr(0, bang));
        if (e.empty()) continue;
      }
      const stdfs::path p{std::string(e)};
      struct stat st {};
      // Paths that do not exist now are left out and do not make the call fail.
      if (::stat(p.c_str(), &st) != 0) continue;
      const std::string key = normalize_watch_path(p);
      const bool folder = S_ISDIR(st.st_mode);
      signature.push_back((folder ? "d:" : "f:") + key);
      targets.push_back({folder, canonical_key(p), key});
      if (folder) {
        if (requested.insert({key, true}).second) requests.emplace_back(p, true);
      } else if (p.has_parent_path() && !p.parent_path().empty()) {
        // A file is watched through its parent folder, without subfolders, so the watch survives a
        // save that replaces the file by renaming. Two files in one folder share one request, and
        // the filter later discards their neighbours.
        const stdfs::path parent = p.parent_path();
        if (requested.insert({normalize_watch_path(parent), false}).second) requests.emplace_back(parent, false);
      }
    }
  }
  // Sorted and without duplicates, so the same paths in another order give the same signature and
  // keep the running watch.
  std::sort(signature.begin(), signature.end());
  signature.erase(std::unique(signature.begin(), signature.end()), signature.end());
  const char* kLockBroken = "文件监听器状态异常，请重新切换标签页 / File watcher state unavailable; please retry";

  std::shared_ptr<ActiveWatch> old;
  {
    auto guard = state.activeWatch->lock();
    if (!guard) return std::unexpected(std::string(kLockBroken));
    if (stale()) return {};
    auto& active = **guard;
    // The tab already has this very watch, so it stays as it is.
    if (active && active->tabId == tabId && active->signature == signature) return {};
    if (trim_ws(tabId).empty() || targets.empty() || requests.empty()) {
      // Moved out instead of being reset in place, because destroying a watch tears down its
      // watcher and that should not happen under the lock.
      old = std::move(active);
      active.reset();
    }
  }
  if (old) return {};  // dropped here, outside the lock
  if (trim_ws(tabId).empty() || targets.empty() || requests.empty()) return {};

  auto channel = std::make_shared<Channel>();
  auto own = state.ownWrites;
  // Runs for each notice of the platform watcher. It holds its own copies of the targets and
  // shared handles to channel and registry, so it does not depend on `state` or on this call still
  // being active.
  auto filter = [channel, targets, own](const platform::ChangeNotice& n) {
    if (n.error) return;
    if (n.kind == platform::ChangeKind::access || n.kind == platform::ChangeKind::other) return;
    struct Kept {
      std::string key;
      std::optional<std::string> canonical;
      std::string display;
    };
    std::vector<Kept> kept;
    for (const auto& p : n.paths) {
      if (is_ignored_change_path(p)) continue;
      const std::string key = normalize_watch_path(p);
      const auto any = [&](const std::optional<std::string>& c) {
        return std::any_of(targets.begin(), targets.end(), [&](const WatchTarget& t) { return watch_target_matches(t, key, c); });
      };
      std::optional<std::string> canonical;
      // The plain key is tried first, because resolving the canonical path touches the disk. The
      // canonical form is worked out only when the plain one matches no target.
      if (!any(std::nullopt)) {
        canonical = canonical_key(p);
        if (!canonical || !any(canonical)) continue;
      }
      kept.push_back({key, canonical, core::display_path(p)});
    }
    if (kept.empty()) return;
    std::vector<std::string> batch;
    // If the registry cannot be locked, every kept path is reported: a needless event is preferred
    // to a lost change.
    if (auto g = own->lock()) {
      for (const auto& k : kept)
        if (!is_own_write(**g, k.key, k.canonical, std::chrono::steady_clock::now())) batch.push_back(k.display);
    } else {
      for (const auto& k : kept) batch.push_back(k.display);
    }
    if (!batch.empty()) channel->send(std::move(batch));
  };
  auto created = platform::make_change_watcher(filter);
  if (!created) return std::unexpected("无法初始化文件监听器 / Failed to create file watcher: " + created.error());
  auto fresh = std::make_shared<ActiveWatch>();
  fresh->watcher = std::move(*created);
  fresh->channel = channel;
  fresh->tabId = tabId;
  fresh->signature = std::move(signature);
  bool any_ok = false;
  for (const auto& [folder, recursive] : requests) {
    // Adding folders can take time, so a newer call is looked for before each one; returning here
    // destroys the unfinished watch.
    if (stale()) return {};
    // One folder that can be watched is enough to install the watch.
    if (fresh->watcher->add_folder(folder, recursive)) any_ok = true;
  }
  {
    auto guard = state.activeWatch->lock();
    if (!guard) return std::unexpected(std::string(kLockBroken));
    // Checked again under the lock, since a newer call may have started while the folders were
    // being added.
    if (stale()) return {};
    auto& active = **guard;
    if (!any_ok) {
      // No folder could be watched, so the former watch is removed as well; it belongs to a
      // different set of paths or another tab.
      old = std::move(active);
      active.reset();
    } else {
      try {
        // The thread gets its own reference to the channel and copies of the emitter and tab id,
        // so it may outlive the watch; closing the channel is what ends it.
        std::thread t(watch_event_loop, channel, state.emit, tabId);
        pthread_setname_np(t.native_handle(), "pvx-fs-watch");
        t.detach();
      } catch (...) {
      }
      // `old` is declared outside this block, so the former watch is destroyed after the lock has
      // been released.
      old = std::move(active);
      active = std::move(fresh);
    }
  }
  return {};
}

}  // namespace paravonix::app
