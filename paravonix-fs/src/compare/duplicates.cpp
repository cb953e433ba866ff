/*
 * Finds regular files with identical content below a folder, narrowing the candidates in steps so
 * that few files are read whole. The tree is walked once into a flat list, hard links are folded
 * together, and files are then grouped by size. Large files sharing a size must also share a quick
 * fingerprint before they are hashed in full, and only the full digest decides a group. Later
 * steps refer to files by their index in the list, so it must not change once the sizes are
 * grouped. Files and folders below the root that cannot be read drop out without an error.
 */
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "compare/file_read.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/temp_file.hpp"
#include "paravonix/core/write_target.hpp"
#include "paravonix/fs/folder_compare.hpp"

namespace paravonix::fs {

namespace {

namespace stdfs = std::filesystem;

// Files up to this size skip the fingerprint and are hashed at once.
constexpr std::uint64_t kQuickMin = 8192;
// Digest text given to the group of empty files, so that none of them has to be opened.
constexpr std::string_view kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One regular file as the walk saw it; dev and ino together identify the file behind its path.
struct Found {
  stdfs::path path;
  std::uint64_t size;
  dev_t dev;
  ino_t ino;
};

// Takes ownership of dirfd: closedir() releases it at the end, and a failed fdopendir() leaves it
// to be closed here. ancestors holds the folders from the root down to this one.
void walk(int dirfd, const stdfs::path& real, std::vector<std::pair<dev_t, ino_t>>& ancestors, std::vector<Found>& out) {
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    ::close(dirfd);
    return;
  }
  // Subfolders are collected first and entered after the listing is read. Their names are copied,
  // since readdir() may reuse its entry.
  std::vector<std::pair<std::string, struct stat>> subdirs;
  while (dirent* de = ::readdir(dir)) {
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (core::is_undo_journal_name(n)) continue;
    struct stat st {};
    // Links are not followed. A symbolic link is neither a regular file nor a folder below, so it
    // is passed over.
    if (::fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A writer's temporary (by its proof) is no copy of anything the user keeps.
    if (S_ISREG(st.st_mode) && core::is_temp_name(n) &&
        core::classify_temp_leftover(dirfd, n, st) != core::TempLeftover::none)
      continue;
    if (S_ISREG(st.st_mode)) {
      out.push_back({real / n, static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino});
    } else if (S_ISDIR(st.st_mode)) {
      bool loop = false;
      // A folder that is its own ancestor, as a bind mount can produce, would be walked without
      // end. Only the chain above is compared, so a folder reachable at two separate places is
      // still entered twice.
      for (const auto& [d, i] : ancestors) loop = loop || (d == st.st_dev && i == st.st_ino);
      if (!loop) subdirs.emplace_back(n, st);
    }
  }
  for (const auto& [name, st] : subdirs) {
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // The name could have been given to another folder since fstatat(); entering that one would
    // leave the loop check resting on the wrong identity.
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      ::close(fd);
      continue;
    }
    ancestors.emplace_back(st.st_dev, st.st_ino);
    walk(fd, real / name, ancestors, out);
    ancestors.pop_back();
  }
  ::closedir(dir);
}

// Streams the file through a fixed buffer, so memory use does not grow with file size. None means
// that the file could not be opened or read, and the caller then leaves it out.
std::optional<std::string> full_sha256(const stdfs::path& p) {
  auto fd = detail::open_regular(p);
  if (!fd) return std::nullopt;
  std::unique_ptr<char[]> buf(new char[COMPARE_CHUNK_BYTES]);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (;;) {
    auto n = detail::fill(fd->get(), buf.get(), COMPARE_CHUNK_BYTES);
    if (!n) {
      EVP_MD_CTX_free(ctx);
      return std::nullopt;
    }
    if (*n == 0) break;
    EVP_DigestUpdate(ctx, buf.get(), *n);
  }
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, d.data(), &len);
  EVP_MD_CTX_free(ctx);
  return hex_lower(d);
}

}  // namespace

core::CoreResult<std::vector<DuplicateGroup>> find_duplicate_files(const stdfs::path& root) {
  if (auto v = core::validate_user_path(root); !v) return std::unexpected(v.error());
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return std::unexpected(core::CoreError::not_found(core::display_path(root)));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(core::CoreError::invalid_input(fmt::format("路径不是文件夹: {0} / Not a folder: {0}", core::display_path(root))));

  std::vector<Found> found;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    // Starts with the root itself, so a mount leading back to it is not entered.
    std::vector<std::pair<dev_t, ino_t>> ancestors{{st.st_dev, st.st_ino}};
    walk(fd, root, ancestors, found);
  }

  // Hard links to one file free nothing when one is deleted: each file counts once, under its
  // first path in byte order.
  {
    std::map<std::pair<dev_t, ino_t>, std::size_t> first;
    std::vector<bool> keep(found.size(), true);
    for (std::size_t i = 0; i < found.size(); ++i) {
      // If "b" and then "a" are links to one file, "b" is entered first; "a" sorts lower, so "b"
      // is dropped and the entry now points at "a".
      auto [it, fresh] = first.try_emplace({found[i].dev, found[i].ino}, i);
      if (fresh) continue;
      if (found[i].path.native() < found[it->second].path.native()) {
        keep[it->second] = false;
        it->second = i;
      } else {
        keep[i] = false;
      }
    }
    std::vector<Found> unique;
    unique.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
      if (keep[i]) unique.push_back(std::move(found[i]));
    found = std::move(unique);
  }

  std::map<std::uint64_t, std::vector<std::size_t>> by_size;
  for (std::size_t i = 0; i < found.size(); ++i) by_size[found[i].size].push_back(i);

  std::map<std::pair<std::uint64_t, std::string>, std::vector<std::string>> groups;
  std::vector<std::size_t> direct, large;
  for (const auto& [size, idx] : by_size) {
    // A size that occurs once cannot have a copy, so the file is never opened.
    if (idx.size() < 2) continue;
    if (size == 0) {
      auto& g = groups[{0, std::string(kEmptySha)}];
      for (std::size_t i : idx) g.push_back(core::display_path(found[i].path));
    } else if (size <= kQuickMin) {
      direct.insert(direct.end(), idx.begin(), idx.end());
    } else {
      large.insert(large.end(), idx.begin(), idx.end());
    }
  }

  std::vector<std::optional<Sha256Digest>> quick(large.size());
  // Isolated, so that this thread, while waiting for the loop, does not pick up unrelated outer
  // tasks.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, large.size(), [&](std::size_t k) {
      auto d = quick_fingerprint(found[large[k]].path, found[large[k]].size);
      // Each task writes only its own slot, so no lock is needed. An empty slot marks a file
      // without a fingerprint, which is left out below.
      if (d) quick[k] = *d;
    });
  });
  std::map<std::pair<std::uint64_t, Sha256Digest>, std::vector<std::size_t>> fingerprints;
  for (std::size_t k = 0; k < large.size(); ++k)
    if (quick[k]) fingerprints[{found[large[k]].size, *quick[k]}].push_back(large[k]);
  // A shared fingerprint only makes files candidates; they still go through the full hash.
  for (const auto& [key, idx] : fingerprints)
    if (idx.size() >= 2) direct.insert(direct.end(), idx.begin(), idx.end());

  std::vector<std::optional<std::string>> digests(direct.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, direct.size(), [&](std::size_t k) { digests[k] = full_sha256(found[direct[k]].path); });
  });
  // The map is filled on one thread after the parallel part, since it has no locking of its own.
  for (std::size_t k = 0; k < direct.size(); ++k)
    if (digests[k]) groups[{found[direct[k]].size, *digests[k]}].push_back(core::display_path(found[direct[k]].path));

  std::vector<DuplicateGroup> out;
  for (auto& [key, paths] : groups) {
    // Files that shared a size or fingerprint but not the digest end up alone here.
    if (paths.size() < 2) continue;
    std::sort(paths.begin(), paths.end());
    out.push_back({key.second, key.first, std::move(paths)});
  }
  // Bytes freed by keeping one copy: three files of 100 bytes give 200. A product too large for 64
  // bits becomes the maximum, so it still sorts first.
  auto reclaim = [](const DuplicateGroup& g) {
    std::uint64_t r;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(g.paths.size() - 1), g.size, &r))
      return std::numeric_limits<std::uint64_t>::max();
    return r;
  };
  // With equal savings the larger file size goes first: two files of 300 bytes come before four of
  // 100. Remaining ties keep the digest order of the map.
  std::stable_sort(out.begin(), out.end(), [&](const DuplicateGroup& a, const DuplicateGroup& b) {
    const auto ra = reclaim(a), rb = reclaim(b);
    if (ra != rb) return ra > rb;
    return a.size > b.size;
  });
  return out;
}

}  // namespace paravonix::fs
