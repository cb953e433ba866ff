#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <cstring>
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "compare/file_read.hpp"
#include "compare/text_util.hpp"
#include "paravonix/core/archive_kind.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/temp_file.hpp"
#include "paravonix/core/write_target.hpp"
#include "paravonix/fs/archive.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/fs/snapshot.hpp"
#include "paravonix/hex/hex.hpp"

namespace paravonix::fs {

namespace {

namespace stdfs = std::filesystem;

using Found = std::vector<std::pair<std::string, SideEntry>>;

// One listed folder: its entries, then its subfolders in listing order (the order a one-thread walk visits them).
struct Node {
  Found found;
  std::vector<std::unique_ptr<Node>> kids;
  std::size_t slot = 0;               // this folder's own entry in the parent's `found`
  std::optional<std::string> error;   // set when this folder could not be listed
};

std::string errno_text(int e) { return core::CoreError::io_message(std::error_code(e, std::generic_category())); }

struct Walk {
  const FolderCompareOptions& options;
  const core::MaskSet* include;
  const core::MaskSet* exclude;
  std::string root_bytes;    // the root as given
  std::string root_display;  // and in display form
  tbb::task_group* tasks = nullptr;
  std::size_t prefix_len = 0;  // of the root and its separator in a read path

  using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

  static bool is_ancestor(const Ancestors& ancestors, const struct stat& st) {
    for (const auto& [d, i] : ancestors)
      if (d == st.st_dev && i == st.st_ino) return true;
    return false;
  }

  // A file with an undo journal is never taken half patched: a file whose patch is being written now, or was
  // interrupted, is an error that nothing copies. Only a writer's scan rolls an interrupted patch back; a compare
  // writes nothing.
  void settle_journals(int dirfd, const std::unordered_map<std::string, hex::JournalState>& journals,
                       Node& node) const {
    for (auto& [key, e] : node.found) {
      if (e.isDir || e.error || e.linkTarget) continue;
      const std::string name = e.readPath.substr(e.readPath.rfind('/') + 1);
      const auto found = journals.find(name);
      if (found == journals.end()) continue;
      const hex::JournalState s = options.settleJournals ? hex::settle_patch_journal(dirfd, name) : found->second;
      if (s == hex::JournalState::busy || s == hex::JournalState::failed || s == hex::JournalState::stale) {
        e.error = fmt::format("正在修补，内容不完整 / File is being patched: {}", e.fullPath);
        continue;
      }
      struct stat st {};
      if (s == hex::JournalState::recovered && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.size = static_cast<std::uint64_t>(st.st_size);
        e.modifiedMs = detail::stat_time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      }
    }
  }

  // The map's key: the relative path in its own bytes, so that names differing only in bytes that are not UTF-8
  // stay apart (relPath, their display form, may be the same for both).
  std::string raw_key(const std::string& readPath) const { return readPath.substr(prefix_len); }

  static std::string join(const std::string& base, std::string_view name) {
    std::string s;
    s.reserve(base.size() + 1 + name.size());
    s = base;
    if (!s.empty() && s.back() != '/') s.push_back('/');
    s.append(name);
    return s;
  }

  // `dirfd` is an open folder at `depth` (owned here); its entries are at depth + 1. Subfolders are walked as tasks;
  // each opens its folder again by path and goes on only when that is the very folder listed here, so only the
  // folders being listed are open at any time.
  void walk_dir(int dirfd, const std::string& real, const std::string& rel, std::uint64_t depth,
                const Ancestors& ancestors, Node& node) {
    DIR* dir = ::fdopendir(dirfd);
    if (!dir) {
      node.error = errno_text(errno);
      ::close(dirfd);
      return;
    }
    struct Sub {
      std::string name, rel, real;
      dev_t dev;
      ino_t ino;
      std::size_t slot;
    };
    std::vector<Sub> subdirs;
    std::unordered_map<std::string, hex::JournalState> journals;  // by the name of the file each journals
    for (;;) {
      errno = 0;
      dirent* de = ::readdir(dir);
      if (!de) {
        // A listing cut short is no listing: what it left out is unknown, not absent.
        if (errno != 0) node.error = errno_text(errno);
        break;
      }
      const char* n = de->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      // An undo journal says its file is in the middle of a byte patch, or was when the patch was killed. A name
      // like a journal's whose content is no journal of ours is an ordinary file.
      std::optional<std::string> note;
      if (core::is_undo_journal_name(n)) {
        hex::JournalLook look = hex::inspect_patch_journal(dirfd, n);
        if (look.ours) {
          journals.emplace(std::move(look.file), look.state);
          continue;
        }
        // Copied or moved here without its file: an ordinary file, which says what it is.
        if (!look.named.empty()) {
          const std::string of = detail::lossy_utf8(look.named);
          note = fmt::format("不是此文件夹的撤销日志：它记录的是 {0} 的字节修补 / Not this folder's undo journal: it records a byte patch of {0}", of);
        }
      }
      const std::string_view raw(n);
      const std::string name = detail::lossy_utf8(raw);
      std::string relPath = rel.empty() ? name : rel + "/" + name;
      if (exclude && (exclude->matches(relPath) || exclude->matches(name))) continue;
      struct stat st {};
      if (::fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err == ENOENT) continue;  // gone since the listing
        SideEntry e;
        e.readPath = join(real, raw);
        e.fullPath = join(root_display, relPath);
        e.isDir = de->d_type == DT_DIR;
        e.sourcePath = root_bytes;
        e.relPath = relPath;
        e.error = fmt::format("无法读取 / Cannot read: {}: {}", e.fullPath, errno_text(err));
        node.found.emplace_back(raw_key(e.readPath), std::move(e));
        continue;
      }
      // A temporary of one of our writers, by the proof it carries (a file merely named like one is listed): never
      // an item; the leftover of a writer that has ended goes.
      if (S_ISREG(st.st_mode) && core::is_temp_name(raw)) {
        const core::TempLeftover look = core::classify_temp_leftover(dirfd, n, st);
        if (look == core::TempLeftover::ended) (void)::unlinkat(dirfd, n, 0);
        if (look != core::TempLeftover::none) continue;
      }
      if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // A link not followed, or one that leads nowhere, is an item of its own: the link and its target text.
        if (!options.followSymlinks || ::fstatat(dirfd, n, &target, 0) != 0) {
          if (include && !(include->matches(relPath) || include->matches(name))) continue;
          SideEntry e;
          e.readPath = join(real, raw);
          e.fullPath = join(root_display, relPath);
          e.sourcePath = root_bytes;
          e.relPath = relPath;
          e.modifiedMs = detail::stat_time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
          std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
          const ssize_t got = ::readlinkat(dirfd, n, text.data(), text.size());
          if (got < 0 || static_cast<std::size_t>(got) >= text.size()) {
            e.error = fmt::format("无法读取链接 / Cannot read link: {}: {}", e.fullPath,
                                  errno_text(got < 0 ? errno : ENAMETOOLONG));
          } else {
            text.resize(static_cast<std::size_t>(got));
            e.size = text.size();
            e.linkTarget = std::move(text);
          }
          node.found.emplace_back(raw_key(e.readPath), std::move(e));
          continue;
        }
        st = target;
      }
      const bool is_dir = S_ISDIR(st.st_mode);
      if (!is_dir && !S_ISREG(st.st_mode)) {
        // A FIFO, socket or device is an item of its own that nothing reads, copies or replaces.
        if (include && !(include->matches(relPath) || include->matches(name))) continue;
        SideEntry e;
        e.readPath = join(real, raw);
        e.fullPath = join(root_display, relPath);
        e.modifiedMs = detail::stat_time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        e.sourcePath = root_bytes;
        e.relPath = relPath;
        e.notRegular = true;
        e.error = core::not_regular_file_text(e.fullPath);
        node.found.emplace_back(raw_key(e.readPath), std::move(e));
        continue;
      }
      if (is_dir && is_ancestor(ancestors, st)) continue;  // a loop back up the tree
      if (!is_dir && include && !(include->matches(relPath) || include->matches(name))) continue;
      SideEntry e;
      e.readPath = join(real, raw);
      e.fullPath = join(root_display, relPath);
      e.size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
      e.modifiedMs = detail::stat_time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      e.isDir = is_dir;
      e.sourcePath = root_bytes;
      if (!is_dir) e.note = std::move(note);
      if (is_dir && (!options.maxDepth || depth + 1 < *options.maxDepth))
        subdirs.push_back({std::string(raw), relPath, e.readPath, st.st_dev, st.st_ino, node.found.size()});
      e.relPath = relPath;
      node.found.emplace_back(raw_key(e.readPath), std::move(e));
    }
    if (!journals.empty()) settle_journals(dirfd, journals, node);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (options.followSymlinks ? 0 : O_NOFOLLOW);
    const auto enter = [this, depth](int fd, const Sub& sub, const Ancestors& outer, Node& kid) {
      if (fd < 0) {
        kid.error = errno_text(errno);
        return;
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0 || st.st_dev != sub.dev || st.st_ino != sub.ino) {
        kid.error = errno_text(EAGAIN);  // replaced between listing and opening
        ::close(fd);
        return;
      }
      Ancestors chain = outer;
      chain.emplace_back(st.st_dev, st.st_ino);
      walk_dir(fd, sub.real, sub.rel, depth + 1, chain, kid);
    };
    for (Sub& sub : subdirs) {
      node.kids.push_back(std::make_unique<Node>());
      Node& kid = *node.kids.back();
      kid.slot = sub.slot;
      // A path too long to open whole is walked here, beneath this folder, as a one-thread walk would.
      if (sub.real.size() >= PATH_MAX - 1) {
        enter(::openat(dirfd, sub.name.c_str(), flags), sub, ancestors, kid);
        continue;
      }
      tasks->run([enter, flags, sub = std::move(sub), &kid, outer = ancestors] {
        enter(::open(sub.real.c_str(), flags), sub, outer, kid);
      });
    }
    ::closedir(dir);
  }
};

void flatten(Node& node, Found& out) {
  for (auto& kid : node.kids)
    if (kid->error) {
      SideEntry& e = node.found[kid->slot].second;
      e.error = unreadable_folder_text(e.fullPath, *kid->error);
    }
  for (auto& f : node.found) out.push_back(std::move(f));
  node.found = Found();
  for (auto& kid : node.kids)
    if (!kid->error) flatten(*kid, out);
}

std::size_t count_found(const Node& node) {
  std::size_t n = node.found.size();
  for (const auto& kid : node.kids) n += count_found(*kid);
  return n;
}

std::string last_component(const stdfs::path& p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

bool has_snapshot_extension(const stdfs::path& root) {
  std::string name = last_component(root);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  return ext == "pvsnap";
}

}  // namespace

std::string unreadable_folder_text(std::string_view shown, std::string_view reason) {
  return fmt::format("无法读取目录: {0}: {1} / Cannot read folder: {0}: {1}", shown, reason);
}

core::CoreResult<SideMap> scan_compare_side(const stdfs::path& root, const FolderCompareOptions& options,
                                            const core::MaskSet* include, const core::MaskSet* exclude) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return std::unexpected(core::CoreError::not_found(core::display_path(root)));
  const std::string file_name = last_component(root);
  if (S_ISREG(st.st_mode) && core::is_valid_utf8(file_name) && core::archive_kind_from_name(file_name))
    return list_archive_entries(root, include, exclude, options.maxDepth);
  // Snapshots are read by name, before the kind is looked at.
  if (has_snapshot_extension(root)) return scan_snapshot_side(root, options, include, exclude);
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(core::CoreError::invalid_input(fmt::format(
        "路径不是文件夹或受支持的压缩包 / Not a folder or supported archive: {}", core::display_path(root))));

  Walk w{options, include, exclude, root.string(), core::display_path(root)};
  w.prefix_len = Walk::join(w.root_bytes, "").size();
  if (options.maxDepth && *options.maxDepth == 0) return SideMap{};
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  // A root that cannot be listed is no empty side: taken as empty, a mirror would delete the other side.
  if (fd < 0) return std::unexpected(core::CoreError::io(unreadable_folder_text(w.root_display, errno_text(errno))));
  Walk::Ancestors top;
  struct stat rst {};
  if (::fstat(fd, &rst) == 0) top.emplace_back(rst.st_dev, rst.st_ino);
  Node tree;
  tbb::task_group tasks;
  w.tasks = &tasks;
  tasks.run_and_wait([&] { w.walk_dir(fd, w.root_bytes, "", 0, top, tree); });
  if (tree.error) return std::unexpected(core::CoreError::io(unreadable_folder_text(w.root_display, *tree.error)));
  Found found;
  found.reserve(count_found(tree));
  flatten(tree, found);
  // Sorted once, then filled in order: cheaper than inserting in listing order. A later duplicate key
  // (two names that read alike once made UTF-8) replaces the earlier one.
  auto& f = found;
  std::vector<std::uint32_t> order(f.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  tbb::parallel_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const int c = f[x].first.compare(f[y].first);
    return c < 0 || (c == 0 && x < y);
  });
  SideMap out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && f[order[i + 1]].first == f[order[i]].first) continue;
    out.emplace_hint(out.end(), std::move(f[order[i]].first), std::move(f[order[i]].second));
  }
  return out;
}

}  // namespace paravonix::fs
