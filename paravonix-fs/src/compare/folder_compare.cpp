/*
 * Compares two roots, folders or archives, and returns one ordered list of entries with their
 * statuses and totals. Both sides are scanned in parallel into maps, which are merged so that each
 * path yields one node. The nodes are judged independently, sorted, checked for renames, and then
 * their results are rolled up into the folders above them. Totals are counted last, from the
 * finished list. The stages depend on this order, because slots and roll-up keys point into the
 * maps and entries built before them.
 */
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "paravonix/core/archive_kind.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/fs/archive.hpp"
#include "paravonix/fs/folder_compare.hpp"

#include <fmt/format.h>

#include "archive/archive_impl.hpp"
#include "compare/text_util.hpp"

namespace paravonix::fs {

namespace {

std::optional<SideFileMeta> meta_of(const SideEntry* e) {
  if (!e) return std::nullopt;
  return side_file_meta(*e);
}

struct KindWord {
  const char *zh, *en;
};
KindWord kind_word(const SideEntry& e) {
  // A link is tested for first, so a link that is also marked as a folder is still called a link.
  return e.linkTarget ? KindWord{"链接", "link"} : e.isDir ? KindWord{"文件夹", "folder"} : KindWord{"文件", "file"};
}

// Judges one path. At least one of l and r must be set. The branches run from strongest to
// weakest: a read error, then links, then a missing side, then folders, and only then file
// content.
FolderEntryNode build_compare_entry(const std::string& key, const SideEntry* l, const SideEntry* r,
                                    const FolderCompareOptions& o) {
  FolderEntryNode n;
  detail::set_entry_path(key, n.relPath, n.relBytes);
  const std::string& rel = n.relPath;
  // For "a/b/c.txt" the name is "c.txt", the parent "a/b" and the depth 2. An entry at the top has
  // an empty parent and depth 0.
  const auto slash = rel.rfind('/');
  n.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  n.parentRel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  n.depth = static_cast<std::uint64_t>(std::count(rel.begin(), rel.end(), '/'));
  // True if either side is a folder, so a file facing a folder counts as one here; file_like()
  // tells the two cases apart.
  n.isDir = (l && l->isDir) || (r && r->isDir);
  n.isArchive = !n.isDir && core::archive_kind_from_name(n.name).has_value();
  n.left = meta_of(l);
  n.right = meta_of(r);
  if ((l && l->error) || (r && r->error)) {
    n.status = FolderEntryStatus::error;
    // If both sides failed, the left side's message is shown.
    n.detail = l && l->error ? *l->error : *r->error;
  } else if (l && r && (l->linkTarget || r->linkTarget)) {
    // Links are compared by their target text, never through what they lead to.
    if (l->linkTarget && r->linkTarget && *l->linkTarget == *r->linkTarget) {
      n.status = FolderEntryStatus::same;
    } else {
      n.status = FolderEntryStatus::diff;
      n.detail = l->linkTarget && r->linkTarget
                     ? std::string("链接目标不同 / Link targets differ")
                     : fmt::format("类型不同 ({} vs {}) / Type differs ({} vs {})", kind_word(*l).zh, kind_word(*r).zh,
                                   kind_word(*l).en, kind_word(*r).en);
      n.contentDiff = true;
    }
  } else if (l && !r) {
    n.status = FolderEntryStatus::leftOrphan;
  } else if (!l && r) {
    // Past this branch both sides are present, so l and r are dereferenced without a check.
    n.status = FolderEntryStatus::rightOrphan;
  } else if (l->isDir && r->isDir) {
    // Provisional: compare_folders() replaces it with the outcome of what lies below.
    n.status = FolderEntryStatus::same;
  } else if (l->isDir != r->isDir) {
    n.status = FolderEntryStatus::diff;
    n.detail = "类型不同 (文件 vs 文件夹) / Type differs (file vs folder)";
    n.contentDiff = true;
  } else {
    FilePairVerdict v = compare_file_pair(*l, *r, o);
    n.status = v.status;
    n.detail = std::move(v.detail);
    // Under this criterion the content is not read, so only a size difference counts as changed
    // content. Two files of equal size may thus be newer or older without contentDiff.
    if (o.criteria == CompareCriteria::timestampSize) n.contentDiff = l->size != r->size;
    else
      n.contentDiff = v.status == FolderEntryStatus::diff || v.status == FolderEntryStatus::leftNewer ||
                      v.status == FolderEntryStatus::rightNewer;
  }
  // A note is used only when no verdict text was set, the left side's before the right's.
  if (!n.detail) n.detail = l && l->note ? l->note : r ? r->note : std::nullopt;
  return n;
}

bool file_like(const FolderEntryNode& n) {
  // A pair of file and folder has isDir set but still counts as a file, because one of its sides
  // is not a folder.
  return !n.isDir || (n.left && !n.left->isDir) || (n.right && !n.right->isDir);
}

// Files, and folders that are errors of their own (a folder's rolled-up status carries no detail).
bool counted(const FolderEntryNode& n) {
  // The totals and refuse_uncarried_names() both use this test, so what the latter takes out of a
  // count is what was put in.
  return file_like(n) || (n.status == FolderEntryStatus::error && n.detail);
}

// The nearest folder at or above `rel` (its parent chain) that a side could not list, or null.
const std::string* unreadable_ancestor(std::string_view rel,
                                       const std::unordered_map<std::string_view, const std::string*>& unreadable) {
  // For "a/b/c" this looks up "a/b" and then "a", never "a/b/c" itself. The returned text belongs
  // to the side's map.
  for (;;) {
    const auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return nullptr;
    rel = rel.substr(0, slash);
    if (auto it = unreadable.find(rel); it != unreadable.end()) return it->second;
  }
}

// Running result for one folder over the counted items at any depth below it; count holds those
// that are not the same.
struct RollUp {
  FolderEntryStatus status = FolderEntryStatus::same;
  bool content = false;
  std::uint64_t count = 0;
};

// A tar, tar.gz or zip side byte-compared with a plain folder: its entries are compared with that folder's files
// while they inflate. Rename pairing needs the digests, so it keeps the hashing listing.
bool is_tar_file(const std::filesystem::path& p) {
  struct stat st {};
  const auto k = core::archive_kind_from_path(p);
  // stat() follows links, so a link to an archive file qualifies too.
  return (k == ArchiveKind::tar || k == ArchiveKind::tarGz || k == ArchiveKind::zip) && ::stat(p.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) &&
         core::is_valid_utf8(p.filename().string());
}
bool is_plain_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !core::is_snapshot_path(p);
}

bool against_folder(const std::filesystem::path& root, const std::filesystem::path& other, const FolderCompareOptions& o) {
  // Holds for one direction at most, since root must be a regular file and other a folder.
  return o.criteria == CompareCriteria::binary && !o.detectRenames && is_tar_file(root) && is_plain_folder(other);
}

// A zip side is only listed here: its entries are read against the folder's files once both scans are done, so
// that the folder's own records say which files need reading.
core::CoreResult<SideMap> scan_side(const std::filesystem::path& root, const std::filesystem::path& other,
                                    const FolderCompareOptions& o, const core::MaskSet* inc, const core::MaskSet* exc) {
  // Tar sides are compared during this listing, in a single pass through the archive.
  if (against_folder(root, other, o) && core::archive_kind_from_path(root) != ArchiveKind::zip)
    return list_tar_against_folder(root, inc, exc, o.maxDepth, other);
  return scan_compare_side(root, o, inc, exc);
}

void compare_zip_side(const std::filesystem::path& root, SideMap& side, const std::filesystem::path& other,
                      const SideMap& otherSide, const FolderCompareOptions& o) {
  // Does nothing unless root is a zip facing a plain folder, so the caller can simply try both
  // directions.
  if (against_folder(root, other, o) && core::archive_kind_from_path(root) == ArchiveKind::zip)
    archive::compare_zip_with_folder(root, side, other, &otherSide);
}

}  // namespace

std::string uncarried_name_text(std::string_view shown) {
  return fmt::format("名称不是有效的 UTF-8，窗口无法对其操作 / Name is not valid UTF-8 and cannot be handled here: {}",
                     shown);
}

// Turns entries whose path has to be kept as raw bytes into errors, and corrects the finished
// totals in place. It needs the statistics that were counted from these very entries. A same file
// lowers sameFiles and raises diffFiles, with totalItems unchanged.
void refuse_uncarried_names(FolderCompareResult& result) {
  auto& st = result.stats;
  for (FolderEntryNode& n : result.entries) {
    // Entries that are already errors are skipped, so a second run changes nothing.
    if (n.relBytes.empty() || n.status == FolderEntryStatus::error) continue;
    if (counted(n)) {
      switch (n.status) {
        case FolderEntryStatus::same: --st.sameFiles; break;
        case FolderEntryStatus::diff: --st.diffFiles; break;
        case FolderEntryStatus::leftNewer: --st.leftNewerFiles; break;
        case FolderEntryStatus::rightNewer: --st.rightNewerFiles; break;
        case FolderEntryStatus::leftOrphan: --st.leftOrphanFiles; break;
        case FolderEntryStatus::rightOrphan: --st.rightOrphanFiles; break;
        default: break;
      }
      // Has to read contentDiff before it is cleared below.
      if (n.contentDiff) --st.contentDiffFiles;
    } else {
      ++st.totalItems;  // a folder becomes a counted error
    }
    // Errors are tallied together with differences, as in compare_folders().
    ++st.diffFiles;
    n.status = FolderEntryStatus::error;
    n.contentDiff = false;
    n.detail = uncarried_name_text(n.relPath);
  }
}

SideFileMeta side_file_meta(const SideEntry& e) {
  SideFileMeta m{e.fullPath, e.size, e.modifiedMs, e.isDir, e.isArchiveEntry, e.crc32, std::nullopt, {}};
  // The target is raw bytes and may not be valid UTF-8. This text is for display; the comparison
  // uses the original bytes.
  if (e.linkTarget) m.linkTarget = detail::lossy_utf8(*e.linkTarget);
  // Passed on only where the file is read from another path than the one shown.
  if (!e.isArchiveEntry && !e.readPath.empty() && e.readPath != e.fullPath) m.readPath = e.readPath;
  return m;
}

core::CoreResult<FolderCompareResult> compare_folders(const std::filesystem::path& leftRoot,
                                                      const std::filesystem::path& rightRoot,
                                                      const FolderCompareOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  if (auto v = core::validate_user_path(leftRoot); !v) return std::unexpected(v.error());
  if (auto v = core::validate_user_path(rightRoot); !v) return std::unexpected(v.error());
  const auto include = core::compile_mask_set(options.includeMasks);
  const auto exclude = core::compile_mask_set(options.excludeMasks);
  // Borrowed from include and exclude, which outlive both scans. Null stands for no mask set.
  const core::MaskSet* inc = include ? &*include : nullptr;
  const core::MaskSet* exc = exclude ? &*exclude : nullptr;

  core::CoreResult<SideMap> left = SideMap{}, right = SideMap{};
  // Each task writes its own result. The isolation keeps this thread from taking up unrelated
  // outer tasks while it waits.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { left = scan_side(leftRoot, rightRoot, options, inc, exc); },
                         [&] { right = scan_side(rightRoot, leftRoot, options, inc, exc); });
  });
  // If both scans fail, the left error is the one returned.
  if (!left) return std::unexpected(left.error());
  if (!right) return std::unexpected(right.error());
  // Needs both scans complete and successful, as each zip side is compared using the other side's
  // records.
  tbb::this_task_arena::isolate([&] {
    compare_zip_side(leftRoot, *left, rightRoot, *right, options);
    compare_zip_side(rightRoot, *right, leftRoot, *left, options);
  });

  // Both maps are in byte order: a merge gives the union in order.
  struct Slot {
    const std::string* rel;
    const SideEntry* l;
    const SideEntry* r;
  };
  std::vector<Slot> uni;
  uni.reserve(left->size() + right->size());
  auto li = left->begin();
  auto ri = right->begin();
  // Left {a, c} and right {a, b} give a with both sides, b with the right only and c with the left
  // only.
  while (li != left->end() || ri != right->end()) {
    if (ri == right->end() || (li != left->end() && li->first < ri->first)) {
      uni.push_back({&li->first, &li->second, nullptr});
      ++li;
    } else if (li == left->end() || ri->first < li->first) {
      uni.push_back({&ri->first, nullptr, &ri->second});
      ++ri;
    } else {
      uni.push_back({&li->first, &li->second, &ri->second});
      ++li;
      ++ri;
    }
  }

  // A folder one side could not list hides what lies beneath it on that side: nothing there is one-sided.
  std::unordered_map<std::string_view, const std::string*> unreadable;
  // emplace() keeps the first entry, so a folder unreadable on both sides reports the left side's
  // reason.
  for (const SideMap* m : {&*left, &*right})
    for (const auto& [rel, e] : *m)
      if (e.error && e.isDir) unreadable.emplace(rel, &*e.error);

  // Sized beforehand, so that each task assigns its own elements and the vector never grows during
  // the loop.
  std::vector<FolderEntryNode> entries(uni.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, uni.size(), 16), [&](const tbb::blocked_range<std::size_t>& rg) {
      for (std::size_t k = rg.begin(); k != rg.end(); ++k) {
        FolderEntryNode& n = entries[k];
        n = build_compare_entry(*uni[k].rel, uni[k].l, uni[k].r, options);
        if (unreadable.empty() || n.status == FolderEntryStatus::error) continue;
        // If "a" could not be listed on the right, "a/x.txt" would look like a left orphan; it
        // becomes an error with the reason given for "a".
        if (const std::string* why = unreadable_ancestor(entry_path_bytes(n), unreadable)) {
          n.status = FolderEntryStatus::error;
          n.detail = *why;
          n.contentDiff = false;
        }
      }
    });
  });

  {
    // Sorting positions moves 4 bytes per step instead of a whole node.
    std::vector<std::uint32_t> order(entries.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    // The position breaks ties, so the parallel sort keeps the order a stable sort gives.
    tbb::parallel_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
      const int c = compare_rel_paths(entries[x].relPath, entries[x].isDir, entries[y].relPath, entries[y].isDir);
      return c < 0 || (c == 0 && x < y);
    });
    std::vector<FolderEntryNode> sorted;
    sorted.reserve(entries.size());
    // Each position occurs once in order, so no node is moved from twice.
    for (std::uint32_t k : order) sorted.push_back(std::move(entries[k]));
    entries = std::move(sorted);
  }

  FolderCompareStats stats;
  // Runs before the roll-up and the totals, so that any status it changes reaches both.
  if (options.detectRenames) stats.renamedFiles = detect_renames(entries, *left, *right);

  // Keys are views into the entries' own parentRel texts, which stay put from here on.
  std::unordered_map<std::string_view, RollUp> roll;
  roll.reserve(entries.size() / 4 + 16);
  for (const FolderEntryNode& n : entries) {
    // Plain folders add nothing of their own; otherwise an empty folder would look like content.
    // Entries at the top have no folder to report to.
    if (!counted(n) || n.parentRel.empty()) continue;
    std::string_view anc = n.parentRel;
    for (;;) {
      // Creates the record even for an item that is the same, which is how a folder of unchanged
      // files is later told from an empty one.
      RollUp& r = roll[anc];
      // The first status other than same is taken over, and a different one after it turns the
      // folder to diff. Two leftNewer files leave leftNewer; one leftNewer and one rightNewer give
      // diff.
      if (r.status == FolderEntryStatus::same) r.status = n.status;
      else if (n.status != FolderEntryStatus::same && n.status != r.status) r.status = FolderEntryStatus::diff;
      if (n.contentDiff) r.content = true;
      if (n.status != FolderEntryStatus::same) ++r.count;
      // An item in "a/b" is added to "a/b" and then to "a", so each folder covers its whole
      // subtree.
      const auto slash = anc.rfind('/');
      if (slash == std::string_view::npos) break;
      anc = anc.substr(0, slash);
    }
  }
  for (FolderEntryNode& n : entries) {
    // Folders present on one side only keep their orphan status.
    if (!(n.left && n.left->isDir && n.right && n.right->isDir)) continue;
    if (n.status == FolderEntryStatus::error) continue;  // its own read failure outranks what lies below
    auto it = roll.find(n.relPath);
    // Nothing counted lies below, so the folder stays as it was judged.
    if (it == roll.end()) continue;
    n.status = it->second.status;
    n.contentDiff = it->second.content;
    n.diffChildCount = it->second.count;
  }
  if (options.ignoreEmptyDirs) {
    // Decided before anything moves: the roll-up's keys point into the entries.
    std::vector<bool> drop(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
      drop[k] = !counted(entries[k]) && !roll.contains(entries[k].relPath);
    roll.clear();
    std::size_t w = 0;
    for (std::size_t k = 0; k < entries.size(); ++k)
      if (!drop[k]) {
        // Closes the gaps in place, keeping the order: with the middle one of three dropped, the
        // third moves to position 1 and two remain. The test avoids moving a node onto itself.
        if (w != k) entries[w] = std::move(entries[k]);
        ++w;
      }
    entries.resize(w);
  }

  for (const FolderEntryNode& n : entries) {
    if (!counted(n)) continue;
    ++stats.totalItems;
    // When a file faces a folder, only the file's side adds bytes.
    if (n.left && !n.left->isDir) stats.totalLeftBytes += n.left->size;
    if (n.right && !n.right->isDir) stats.totalRightBytes += n.right->size;
    if (n.contentDiff) ++stats.contentDiffFiles;
    switch (n.status) {
      case FolderEntryStatus::same: ++stats.sameFiles; break;
      case FolderEntryStatus::diff:
      // Errors have no counter of their own; they are part of diffFiles.
      case FolderEntryStatus::error: ++stats.diffFiles; break;
      case FolderEntryStatus::leftNewer: ++stats.leftNewerFiles; break;
      case FolderEntryStatus::rightNewer: ++stats.rightNewerFiles; break;
      case FolderEntryStatus::leftOrphan: ++stats.leftOrphanFiles; break;
      case FolderEntryStatus::rightOrphan: ++stats.rightOrphanFiles; break;
      // Already counted by detect_renames() above; here such an entry only adds to totalItems and
      // the byte sums, and to contentDiffFiles if it is flagged.
      case FolderEntryStatus::renamed: break;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  stats.elapsedMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  FolderCompareResult res;
  res.leftRoot = core::display_path(leftRoot);
  res.rightRoot = core::display_path(rightRoot);
  // A snapshot path is reported as an archive as well, though it is no archive file.
  res.leftIsArchive = core::archive_kind_from_path(leftRoot).has_value() || core::is_snapshot_path(leftRoot);
  res.rightIsArchive = core::archive_kind_from_path(rightRoot).has_value() || core::is_snapshot_path(rightRoot);
  res.entries = std::move(entries);
  res.stats = stats;
  return res;
}

}  // namespace paravonix::fs
