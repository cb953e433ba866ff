/*
 * Compares a left and a right folder tree with their common base and proposes an action for each
 * path. compare_folders_three_way scans the three sides in parallel, joins their paths into one
 * list, classifies the paths in parallel, then sorts and counts them. classify_three_way_entry
 * decides from presence and content, and runs a trial merge only when both sides changed a file
 * differently. refuse_uncarried_names works on a plan that has already been counted and moves its
 * counters along with the entries it changes.
 */
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "compare/text_util.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/diff/merge.hpp"
#include "paravonix/fs/folder_merge.hpp"

namespace paravonix::fs {

namespace {

using S = FolderMergeStatus;
using A = FolderMergeAction;

SideFileMeta meta_of(const SideEntry& e) { return side_file_meta(e); }

// Outside the rules-based criterion only size and bytes decide, so a differing timestamp alone is
// not a change. The size test avoids reading files that cannot be equal. A comparison that gives
// no result counts as not matching, so a failure is never taken for "unchanged".
bool matches(const SideEntry& x, const SideEntry& y, const FolderCompareOptions& options) {
  if (options.criteria == CompareCriteria::rulesBased) return compare_file_pair(x, y, options).status == FolderEntryStatus::same;
  if (x.size != y.size) return false;
  auto eq = files_equal_binary(x, y);
  return eq && *eq;
}

// Writes the five decision fields together so that no value from an earlier decision survives. It
// leaves isDir and unreadable alone; callers set those themselves.
void set(FolderMergeEntry& e, S status, A action, bool isText, std::optional<bool> autoMergeable,
         std::optional<std::string> detail) {
  e.status = status;
  e.action = action;
  e.isText = isText;
  e.autoMergeable = autoMergeable;
  e.detail = std::move(detail);
}

// Called when all three files exist and left and right differ from the base and from each other.
// The checks run from cheap to costly: name, size, reading, binary content, and only then decoding
// and merging. The merged text is dropped; only its number of conflicts is used.
void trial_merge(FolderMergeEntry& e, const SideEntry& l, const SideEntry& b, const SideEntry& r) {
  e.status = S::conflict;
  const auto unresolved = [&](const char* detail) { set(e, S::conflict, A::unresolved, false, false, detail); };
  if (core::is_document_name(e.relPath))
    return unresolved(
        "文档格式不支持自动文本合并，请手动选择左侧、右侧或基准 / Document format cannot auto-merge as text; choose Left, "
        "Right, or Base");
  // One file above the limit is enough to give up, and this is tested before reading so that large
  // files are not loaded into memory.
  if (l.size > RULES_MAX_FILE_BYTES || b.size > RULES_MAX_FILE_BYTES || r.size > RULES_MAX_FILE_BYTES)
    return unresolved("大文件冲突（>16MB）/ Large file conflict");
  auto lb = read_side_bytes(l);
  auto bb = read_side_bytes(b);
  auto rb = read_side_bytes(r);
  if (!lb || !bb || !rb) return unresolved("无法读取文件以检测自动合并 / Read error during conflict check");
  if (core::looks_binary(*lb) || core::looks_binary(*bb) || core::looks_binary(*rb))
    return unresolved("二进制文件双方均已修改 / Binary conflict");
  const auto lt = core::decode_text(*lb, std::nullopt);
  const auto bt = core::decode_text(*bb, std::nullopt);
  const auto rt = core::decode_text(*rb, std::nullopt);
  const auto merged = diff::merge_three_way(lt.content, bt.content, rt.content);
  // The status stays conflict even when the merge succeeds. Only the action and autoMergeable tell
  // it apart, and the statistics count it both as a conflict and as an auto-mergeable one.
  if (merged.conflictCount == 0)
    return set(e, S::conflict, A::mergeText, true, true, "无重叠文本修改，可自动合并 / Auto-mergeable text");
  set(e, S::conflict, A::unresolved, true, false,
      fmt::format("{0} 处文本冲突 / {0} text conflict(s)", merged.conflictCount));
}

}  // namespace

// At least one of l, b and r must be non-null, because the last branch reads b once the other
// cases are ruled out. The order of the checks matters: read errors come first, then links, then
// file against folder, so the comparisons at the end see plain files only.
FolderMergeEntry classify_three_way_entry(const std::string& key, const SideEntry* l, const SideEntry* b,
                                          const SideEntry* r, const FolderCompareOptions& options) {
  FolderMergeEntry e;
  detail::set_entry_path(key, e.relPath, e.relBytes);
  const std::string& relPath = e.relPath;
  // For src/ops/a.cpp this gives the name a.cpp, the parent src/ops and depth 2. A top-level path
  // has an empty parent and depth 0.
  const auto slash = relPath.rfind('/');
  e.name = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
  e.parentRel = slash == std::string::npos ? std::string() : relPath.substr(0, slash);
  e.depth = static_cast<std::uint64_t>(std::count(relPath.begin(), relPath.end(), '/'));
  if (l) e.left = meta_of(*l);
  if (b) e.base = meta_of(*b);
  if (r) e.right = meta_of(*r);
  // The first side with an error decides, in the order left, base, right, and its message is the
  // one shown.
  for (const SideEntry* s : {l, b, r})
    if (s && s->error) {
      // A person decides: what could not be read is neither taken nor deleted by default.
      e.isDir = s->isDir;
      set(e, S::conflict, A::unresolved, false, false, *s->error);
      e.unreadable = true;
      return e;
    }
  // Stays true only if all three sides exist and are links with the left side's target. Two equal
  // links beside an ordinary file, or beside nothing, are a conflict, though the action is skip in
  // both cases.
  bool any_link = false, same_links = l && b && r;
  for (const SideEntry* s : {l, b, r}) {
    if (s && s->linkTarget) any_link = true;
    if (!s || !s->linkTarget || !(l && l->linkTarget) || *s->linkTarget != *l->linkTarget) same_links = false;
  }
  if (any_link) {
    // The executor writes files and folders only: a link is shown and left out of the output.
    e.isDir = false;
    set(e, same_links ? S::unchanged : S::conflict, A::skip, false, std::nullopt,
        "符号链接不参与合并 / Symbolic link left out of the merge");
    return e;
  }
  bool any_dir = false, any_file = false;
  for (const SideEntry* s : {l, b, r}) {
    if (!s) continue;
    (s->isDir ? any_dir : any_file) = true;
  }
  if (any_dir && any_file) {
    e.isDir = false;
    set(e, S::conflict, A::unresolved, false, false, "类型冲突（文件 vs 文件夹）/ Type conflict (file vs folder)");
    return e;
  }
  if (any_dir) {
    // Folders are judged by presence alone. A change to a file inside one shows on that file's own
    // entry.
    e.isDir = true;
    if (l && b && r) set(e, S::unchanged, A::takeBase, false, std::nullopt, std::nullopt);
    else if (l && !b && !r) set(e, S::addedLeft, A::takeLeft, false, std::nullopt, "左侧新增目录 / Folder added on Left");
    else if (!l && !b && r) set(e, S::addedRight, A::takeRight, false, std::nullopt, "右侧新增目录 / Folder added on Right");
    else if (l && !b && r) set(e, S::addedBothSame, A::takeLeft, false, std::nullopt, "两侧同时新增目录 / Folder added on both sides");
    else if (!l && b && r) set(e, S::deletedLeft, A::delete_, false, std::nullopt, "左侧已删除目录 / Folder deleted on Left");
    else if (l && b && !r) set(e, S::deletedRight, A::delete_, false, std::nullopt, "右侧已删除目录 / Folder deleted on Right");
    else set(e, S::deletedBoth, A::delete_, false, std::nullopt, "两侧均已删除目录 / Folder deleted on both sides");
    return e;
  }
  e.isDir = false;
  // Dereferences its argument, so each branch may pass only a side it has shown to be present.
  const auto text = [](const SideEntry* s) { return is_text_candidate(*s); };
  if (l && b && r) {
    // Each side is compared with the base first, and left with right only when both have changed.
    // If just the left differs from the base, the left is taken and that third comparison is never
    // made.
    const bool lb = matches(*l, *b, options);
    const bool rb = matches(*r, *b, options);
    if (lb && rb) set(e, S::unchanged, A::takeBase, text(b), std::nullopt, std::nullopt);
    else if (!lb && rb) set(e, S::changedLeft, A::takeLeft, text(l), std::nullopt, "仅左侧修改 / Changed on Left");
    else if (lb && !rb) set(e, S::changedRight, A::takeRight, text(r), std::nullopt, "仅右侧修改 / Changed on Right");
    else if (matches(*l, *r, options))
      set(e, S::changedBothSame, A::takeLeft, text(l), std::nullopt, "两侧修改结果一致 / Identical change on both sides");
    else trial_merge(e, *l, *b, *r);
  } else if (l && !b && !r) {
    set(e, S::addedLeft, A::takeLeft, text(l), std::nullopt, "仅左侧新增 / Added on Left");
  } else if (!l && !b && r) {
    set(e, S::addedRight, A::takeRight, text(r), std::nullopt, "仅右侧新增 / Added on Right");
  } else if (l && !b && r) {
    // Without a base there is nothing to merge against, so two different additions stay unresolved
    // and no trial merge is tried.
    if (matches(*l, *r, options))
      set(e, S::addedBothSame, A::takeLeft, text(l), std::nullopt, "两侧新增相同文件 / Added identically on both sides");
    else
      set(e, S::conflict, A::unresolved, text(l) && text(r), false, "两侧新增内容不同 / Added differently on both sides");
  } else if (!l && b && r) {
    // A deletion is accepted only while the remaining copy still matches the base. If it was
    // edited, deleting it would lose that edit, so the entry is left for a person to decide. The
    // mirrored case below follows the same rule.
    if (matches(*r, *b, options))
      set(e, S::deletedLeft, A::delete_, text(r), std::nullopt, "左侧已删除（右侧未改）/ Deleted on Left");
    else
      set(e, S::conflict, A::unresolved, text(r), false, "左侧删除但右侧已修改 / Deleted on Left, modified on Right");
  } else if (l && b && !r) {
    if (matches(*l, *b, options))
      set(e, S::deletedRight, A::delete_, text(l), std::nullopt, "右侧已删除（左侧未改）/ Deleted on Right");
    else
      set(e, S::conflict, A::unresolved, text(l), false, "右侧删除但左侧已修改 / Deleted on Right, modified on Left");
  } else {
    set(e, S::deletedBoth, A::delete_, text(b), std::nullopt, "两侧均已删除 / Deleted on both sides");
  }
  return e;
}

// Turns entries that carry relBytes into skipped conflicts. Entries already set to skip are passed
// over, so a second call does not move the counters again.
void refuse_uncarried_names(FolderMergePlan& plan) {
  for (FolderMergeEntry& e : plan.entries) {
    if (e.relBytes.empty() || e.action == A::skip) continue;
    // The order must follow the status enum, whose numeric value is the index used below; the
    // table in compare_folders_three_way depends on the same order.
    std::uint64_t* counters[] = {&plan.stats.unchanged, &plan.stats.changedLeft, &plan.stats.changedRight,
                                 &plan.stats.changedBothSame, &plan.stats.conflicts, &plan.stats.addedLeft,
                                 &plan.stats.addedRight, &plan.stats.addedBothSame, &plan.stats.deletedLeft,
                                 &plan.stats.deletedRight, &plan.stats.deletedBoth};
    // Folders were never counted, so lowering a counter for one would make the totals wrong or
    // wrap an unsigned zero.
    if (!e.isDir) {
      // Has to run before set() overwrites the old status. With changedLeft at 3 and conflicts at
      // 1, a changedLeft entry leaves both at 2; an entry that was already a conflict nets out to
      // no change.
      --*counters[static_cast<int>(e.status)];
      ++plan.stats.conflicts;
      if (e.status == S::conflict && e.autoMergeable == true) --plan.stats.autoMergeableConflicts;
    }
    set(e, S::conflict, A::skip, false, std::nullopt, uncarried_name_text(e.relPath));
  }
}

core::CoreResult<FolderMergePlan> compare_folders_three_way(const std::filesystem::path& leftRoot,
                                                            const std::filesystem::path& baseRoot,
                                                            const std::filesystem::path& rightRoot,
                                                            const FolderCompareOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto* root : {&leftRoot, &baseRoot, &rightRoot})
    if (auto v = core::validate_user_path(*root); !v) return std::unexpected(v.error());
  const auto include = core::compile_mask_set(options.includeMasks);
  const auto exclude = core::compile_mask_set(options.excludeMasks);
  // Null stands for no mask set. The pointers refer to the two locals above, which outlive the
  // scans.
  const core::MaskSet* inc = include ? &*include : nullptr;
  const core::MaskSet* exc = exclude ? &*exclude : nullptr;
  core::CoreResult<SideMap> left = SideMap{}, base = SideMap{}, right = SideMap{};
  // Isolation keeps a thread that waits here from picking up unrelated outer tasks in the
  // meantime. Each scan writes a result variable of its own, so no lock is needed, and errors are
  // looked at only after all three have finished.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { left = scan_compare_side(leftRoot, options, inc, exc); },
                         [&] {
                           tbb::parallel_invoke([&] { base = scan_compare_side(baseRoot, options, inc, exc); },
                                                [&] { right = scan_compare_side(rightRoot, options, inc, exc); });
                         });
  });
  if (!left) return std::unexpected(left.error());
  if (!base) return std::unexpected(base.error());
  if (!right) return std::unexpected(right.error());

  // Holds pointers to the keys in the side maps, so the maps must stay unchanged until
  // classification is done. A path present on all three sides is listed once, because seen lets
  // only its first occurrence through.
  std::vector<const std::string*> paths;
  std::unordered_set<std::string_view> seen;
  for (const SideMap* m : {&*left, &*base, &*right})
    for (const auto& [rel, _] : *m)
      if (seen.insert(rel).second) paths.push_back(&rel);
  // Null means the side lacks the path, which is how classify_three_way_entry tells additions from
  // deletions.
  const auto find = [](const SideMap& m, const std::string& rel) -> const SideEntry* {
    auto it = m.find(rel);
    return it == m.end() ? nullptr : &it->second;
  };
  // Beneath a folder that one side could not list, that side's contents are unknown.
  std::unordered_map<std::string_view, const std::string*> unreadable;
  for (const SideMap* m : {&*left, &*base, &*right})
    for (const auto& [rel, e] : *m)
      if (e.error && e.isDir) unreadable.emplace(rel, &*e.error);
  // Returns the message of the nearest unreadable folder above the path. The path itself is not
  // tested, since classification already deals with an entry's own error.
  const auto unreadable_above = [&](std::string_view rel) -> const std::string* {
    for (;;) {
      const auto slash = rel.rfind('/');
      if (slash == std::string_view::npos) return nullptr;
      rel = rel.substr(0, slash);
      if (auto it = unreadable.find(rel); it != unreadable.end()) return it->second;
    }
  };
  FolderMergePlan plan;
  // Sized before the parallel loop so that each task fills its own slot and the vector never
  // reallocates under the others.
  plan.entries.resize(paths.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
      const std::string& rel = *paths[i];
      FolderMergeEntry& e = plan.entries[i];
      e = classify_three_way_entry(rel, find(*left, rel), find(*base, rel), find(*right, rel), options);
      // Overrides the normal result, which would mistake unknown for absent. If the left could not
      // list docs, an unchanged docs/a.txt in base and right would be classified as deleted on the
      // left and marked for deletion.
      if (const std::string* why = unreadable.empty() ? nullptr : unreadable_above(rel)) {
        set(e, S::conflict, A::unresolved, false, false, *why);
        e.unreadable = true;
      }
    });
  });
  // Must wait until the loop above is done, because slot i belongs to paths[i] only until the
  // entries are reordered.
  std::stable_sort(plan.entries.begin(), plan.entries.end(), [](const FolderMergeEntry& a, const FolderMergeEntry& b) {
    return compare_rel_paths(a.relPath, a.isDir, b.relPath, b.isDir) < 0;
  });
  auto& st = plan.stats;
  for (const auto& e : plan.entries) {
    if (e.isDir) continue;
    ++st.totalFiles;
    std::uint64_t* counters[] = {&st.unchanged, &st.changedLeft, &st.changedRight, &st.changedBothSame,
                                 &st.conflicts, &st.addedLeft, &st.addedRight, &st.addedBothSame,
                                 &st.deletedLeft, &st.deletedRight, &st.deletedBoth};
    // Each file raises exactly one of these counters, so together they add up to totalFiles. Links
    // and type clashes have isDir false and are counted as well.
    ++*counters[static_cast<int>(e.status)];
    if (e.status == S::conflict && e.autoMergeable == true) ++st.autoMergeableConflicts;
  }
  st.elapsedMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  plan.leftRoot = core::display_path(leftRoot);
  plan.baseRoot = core::display_path(baseRoot);
  plan.rightRoot = core::display_path(rightRoot);
  return plan;
}

}  // namespace paravonix::fs
