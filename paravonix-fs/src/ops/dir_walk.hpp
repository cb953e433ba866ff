#pragma once
// Walks beneath a root by folder descriptors, one component at a time and never through a link, so that the
// cost of a path is its own components and no length limit of the system applies to it.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paravonix::fs {

// What stands at a path beneath the root, judged without following links.
enum class WalkVerdict { present, missing, link, io };

struct WalkStep {
  WalkVerdict verdict = WalkVerdict::present;
  int err = 0;  // with io
};

// The folders of one root, walked in any order: a walk starts from the deepest folder it shares with the one
// before, so walks in tree order cost about one step per new folder. Holds a few descriptors at a time.
class FolderCursor {
 public:
  explicit FolderCursor(const std::filesystem::path& root);
  ~FolderCursor();
  FolderCursor(const FolderCursor&) = delete;
  FolderCursor& operator=(const FolderCursor&) = delete;

  // The folder `rel` ("a/b", no empty, "." or ".." parts; empty for the root itself).
  WalkStep folder(std::string_view rel);
  // The entry `name` of the folder the last present walk reached (its own status in `st` when given).
  WalkStep entry(std::string_view name, struct stat* st = nullptr);
  // A descriptor of the folder `rel` the caller owns (one that may be read and changed), or -errno: -ENOENT when
  // it is missing, -ELOOP when a link stands on the way.
  int open_folder(std::string_view rel);
  // The root made canonical on first use: an entry walked beneath it without links lies at this path below it.
  const std::filesystem::path& resolved_root();

 private:
  struct Level {
    std::string name;
    int fd = -1;  // held at every kHeldEvery-th level and at the last one
  };
  int reopen_last();
  void trim(std::size_t depth);

  std::filesystem::path root_, resolved_;
  int root_fd_ = -1;
  int root_err_ = 0;
  std::vector<Level> chain_;
};

// One cursor per root, made on first use; none for an empty root.
class RootCursors {
 public:
  FolderCursor* of(const std::filesystem::path& root) {
    if (root.empty()) return nullptr;
    for (auto& [r, c] : cursors_)
      if (r == root) return c.get();
    return cursors_.emplace_back(root, std::make_unique<FolderCursor>(root)).second.get();
  }

 private:
  std::vector<std::pair<std::filesystem::path, std::unique_ptr<FolderCursor>>> cursors_;
};

// The text of `path` below `root` ("a/b"), found by comparing the texts alone; none when it does not begin there.
std::optional<std::string_view> text_below(const std::filesystem::path& root, const std::filesystem::path& path);

// 1 when the folder `name` of `dirfd` holds nothing; 0 when it holds something, is missing or is no folder (a link
// included); else -errno.
int empty_folder_at(int dirfd, const char* name);

// Opens or examines a path of any length: a path the system takes whole goes to it whole; a longer one is walked
// from its start one folder at a time, following links as the system's own lookup would.
int open_any_length(const std::filesystem::path& path, int flags, mode_t mode = 0);
bool lstat_any_length(const std::filesystem::path& path, struct stat& st);
// lstat of a path beneath root through the root's cursor when there is one (one step per new folder).
bool lstat_beneath(FolderCursor* cursor, const std::filesystem::path& root, const std::filesystem::path& path,
                   struct stat& st);
bool stat_any_length(const std::filesystem::path& path, struct stat& st);

}  // namespace paravonix::fs
