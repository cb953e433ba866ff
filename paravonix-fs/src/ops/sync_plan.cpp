/*
 * Turns a finished folder comparison and a preset into a list of copies, deletions, skips and
 * conflicts, without touching a file itself. Two walks over the entries first collect the links
 * and the folders above unreadable entries, because how one entry is treated can depend on another
 * found later in the list. A last walk then takes each entry through checks in a fixed order:
 * unreadable, type clash, folder, and finally the file table in file_rule. Counters are raised in
 * the branch that adds the item, so skipped items are counted nowhere.
 */
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "paravonix/fs/folder_sync.hpp"

namespace paravonix::fs {

namespace {

struct Rule {
  SyncAction action;
  const char* reason;
};

// One row per file status, one column per preset (in the enum's order); no action = no item.
// Reasons are "中文 / English" so that the interface can show the half of its language.
std::optional<Rule> file_rule(FolderEntryStatus status, SyncPreset preset) {
  using A = SyncAction;
  // The preset's numeric value is the column, with no range check, so a change to the enum's order
  // or length has to be made in every row too. The left-to-right mirror, for example, reads index
  // 2.
  const int col = static_cast<int>(preset);
  switch (status) {
    case FolderEntryStatus::diff: {
      // This status names no newer side, so the direction comes from the preset alone. Two-way
      // sync prefers neither side and gets a conflict.
      static const Rule row[] = {{A::copyLeftToRight, "内容不同 → 以左侧更新右侧 / Content differs → update right from left"},
                                 {A::copyRightToLeft, "内容不同 → 以右侧更新左侧 / Content differs → update left from right"},
                                 {A::copyLeftToRight, "镜像覆盖 → 与左侧保持一致 / Mirror overwrite → match left"},
                                 {A::copyRightToLeft, "镜像覆盖 → 与右侧保持一致 / Mirror overwrite → match right"},
                                 {A::conflict, "时间戳相近但内容不同（冲突） / Close timestamps but different content (conflict)"}};
      return row[col];
    }
    case FolderEntryStatus::leftNewer: {
      // An update writes toward its target only, so a newer file on the target side gives no item.
      // The row still needs an element in that position, or the columns after it would shift.
      if (preset == SyncPreset::updateRightToLeft) return std::nullopt;
      static const Rule row[] = {{A::copyLeftToRight, "左侧较新 → 覆盖右侧 / Left newer → overwrite right"},
                                 {A::skip, ""},
                                 {A::copyLeftToRight, "镜像覆盖 → 与左侧保持一致 / Mirror overwrite → match left"},
                                 {A::copyRightToLeft, "镜像覆盖 → 与右侧保持一致 / Mirror overwrite → match right"},
                                 {A::copyLeftToRight, "双向同步 → 左侧较新复制到右侧 / Two-way sync → left newer, copy to right"}};
      return row[col];
    }
    case FolderEntryStatus::rightNewer: {
      if (preset == SyncPreset::updateLeftToRight) return std::nullopt;
      static const Rule row[] = {{A::skip, ""},
                                 {A::copyRightToLeft, "右侧较新 → 覆盖左侧 / Right newer → overwrite left"},
                                 {A::copyLeftToRight, "镜像覆盖 → 与左侧保持一致 / Mirror overwrite → match left"},
                                 {A::copyRightToLeft, "镜像覆盖 → 与右侧保持一致 / Mirror overwrite → match right"},
                                 {A::copyRightToLeft, "双向同步 → 右侧较新复制到左侧 / Two-way sync → right newer, copy to left"}};
      return row[col];
    }
    case FolderEntryStatus::leftOrphan: {
      if (preset == SyncPreset::updateRightToLeft) return std::nullopt;
      static const Rule row[] = {{A::copyLeftToRight, "仅左侧存在 → 复制到右侧 / Left only → copy to right"},
                                 {A::skip, ""},
                                 {A::copyLeftToRight, "镜像新增 → 复制到右侧 / Mirror add → copy to right"},
                                 {A::deleteLeft, "镜像清理 → 删除左侧多余文件 / Mirror cleanup → delete extra left file"},
                                 {A::copyLeftToRight, "双向同步 → 左侧较新复制到右侧 / Two-way sync → left newer, copy to right"}};
      return row[col];
    }
    case FolderEntryStatus::rightOrphan: {
      if (preset == SyncPreset::updateLeftToRight) return std::nullopt;
      // Only the left-to-right mirror deletes here. With the other presets a file found on the
      // right alone is copied to the left or left out.
      static const Rule row[] = {{A::skip, ""},
                                 {A::copyRightToLeft, "仅右侧存在 → 复制到左侧 / Right only → copy to left"},
                                 {A::deleteRight, "镜像清理 → 删除右侧多余文件 / Mirror cleanup → delete extra right file"},
                                 {A::copyRightToLeft, "镜像新增 → 复制到左侧 / Mirror add → copy to left"},
                                 {A::copyRightToLeft, "双向同步 → 右侧较新复制到左侧 / Two-way sync → right newer, copy to left"}};
      return row[col];
    }
    // Covers the statuses without a row, which includes renamed; the caller therefore has to turn
    // renamed into an orphan status before asking.
    default:
      return std::nullopt;
  }
}

}  // namespace

SyncPlan plan_folder_sync(const FolderCompareResult& compare, SyncPreset preset) {
  SyncPlan plan;
  plan.preset = preset;
  plan.leftRoot = compare.leftRoot;
  plan.rightRoot = compare.rightRoot;
  const auto is_link = [](const FolderEntryNode& e) {
    // One linked side is enough, even when the other side holds an ordinary file.
    return (e.left && e.left->linkTarget) || (e.right && e.right->linkTarget);
  };
  // Paths that are a link on some side: the executor refuses to go through a link, so nothing beneath one is planned.
  std::unordered_set<std::string_view> links;
  for (const auto& e : compare.entries)
    if (is_link(e)) links.insert(entry_path_bytes(e));
  // Cuts the path back one folder at a time: a/b/c.txt looks up a/b, then a. The path itself is
  // not looked up, so a link is told apart from something beneath a link, and a top-level path
  // gives false.
  const auto beneath_link = [&](std::string_view rel) {
    for (;;) {
      const auto slash = rel.rfind('/');
      if (slash == std::string_view::npos) return false;
      rel = rel.substr(0, slash);
      if (links.contains(rel)) return true;
    }
  };
  // Folders holding an entry that could not be read: their contents are not known, so they are never removed.
  std::unordered_set<std::string_view> holds_error;
  for (const auto& e : compare.entries) {
    if (e.status != FolderEntryStatus::error || !e.detail) continue;
    std::string_view anc = entry_path_bytes(e);
    for (;;) {
      const auto slash = anc.rfind('/');
      if (slash == std::string_view::npos) break;
      anc = anc.substr(0, slash);
      // A failed insert means an earlier walk marked this folder and everything above it. Once
      // a/b/x has marked a/b and a, the walk for a/b/y can stop at a/b.
      if (!holds_error.insert(anc).second) break;
    }
  }
  for (const auto& e : compare.entries) {
    // Whatever this entry adds to the plan acts on the entry's own bytes.
    struct CarryBytes {
      SyncPlan& plan;
      // Length of the item list before this entry is handled; items at this index or later came
      // from this entry.
      std::size_t from;
      const FolderEntryNode& e;
      // Runs on every way out of the loop body, each continue included, so a new branch that adds
      // items needs no code of its own for the bytes. With empty relBytes the items stay as they
      // were built.
      ~CarryBytes() {
        if (e.relBytes.empty()) return;
        for (std::size_t i = from; i < plan.items.size(); ++i) plan.items[i].relBytes = e.relBytes;
      }
    } carry{plan, plan.items.size(), e};
    // A missing side counts as 0 bytes, so the larger of the two sizes is then the size of the
    // side that exists.
    const std::uint64_t lsize = e.left ? e.left->size : 0;
    const std::uint64_t rsize = e.right ? e.right->size : 0;
    if (e.status == FolderEntryStatus::error && e.detail) {
      // Shown, never carried out: nothing is copied into, out of or beneath what could not be read.
      plan.items.push_back({e.relPath, e.isDir, SyncAction::skip, false, 0, *e.detail, {}, true});
      continue;
    }
    // What the preset would do to a link, or beneath one, is listed as the run treats it: skipped, since the
    // executor never copies, replaces or deletes through a link.
    const bool own_link = is_link(e);
    // The test for an empty set spares the walk up each path when the comparison has no links.
    const bool linked = own_link || (!links.empty() && beneath_link(entry_path_bytes(e)));
    const auto refuse_link = [&] {
      plan.items.push_back({e.relPath, e.isDir, SyncAction::skip, false, std::max(lsize, rsize),
                            own_link ? "符号链接不同步 / Symbolic link not synced (links are not copied or deleted)"
                                     : "上级路径是符号链接 / Beneath a symbolic link, not synced",
                            {}});
    };
    // Has to come before the folder branch: e.isDir is a single flag and cannot describe two sides
    // that disagree.
    if (e.left && e.right && e.left->isDir != e.right->isDir) {
      plan.items.push_back({e.relPath, false, SyncAction::conflict, false, std::max(lsize, rsize),
                            "类型冲突（文件 vs 文件夹）/ Type conflict (file vs folder)", {}});
      ++plan.conflictCount;
      continue;
    }
    if (e.isDir) {
      // Leaves before the mirror branches can plan a deletion. If docs/x could not be read, docs
      // is kept even when the source side has no such folder.
      if (holds_error.contains(entry_path_bytes(e))) continue;
      // A folder's rolled-up status is an orphan status when only its contents are one-sided; only a folder the
      // source side lacks is removed.
      if (linked && ((preset == SyncPreset::mirrorLeftToRight && e.status == FolderEntryStatus::rightOrphan && !e.left) ||
                     (preset == SyncPreset::mirrorRightToLeft && e.status == FolderEntryStatus::leftOrphan && !e.right))) {
        refuse_link();
      } else if (preset == SyncPreset::mirrorLeftToRight && e.status == FolderEntryStatus::rightOrphan && !e.left) {
        plan.items.push_back({e.relPath, true, SyncAction::deleteRight, true, 0,
                              "右侧空目录（镜像清理）/ Extra right folder (mirror cleanup)", {}});
        ++plan.deleteRightCount;
      } else if (preset == SyncPreset::mirrorRightToLeft && e.status == FolderEntryStatus::leftOrphan &&
                 !e.right) {
        plan.items.push_back({e.relPath, true, SyncAction::deleteLeft, true, 0,
                              "左侧空目录（镜像清理）/ Extra left folder (mirror cleanup)", {}});
        ++plan.deleteLeftCount;
      }
      // Folders never reach the file table. One that exists on both sides, or that would have to
      // be created, gets no item.
      continue;
    }
    FolderEntryStatus status = e.status;
    // A renamed entry is planned by the side it is present on. Present on the left, it is copied
    // by a left-to-right mirror and deleted by a right-to-left one.
    if (status == FolderEntryStatus::renamed)
      status = e.left ? FolderEntryStatus::leftOrphan : FolderEntryStatus::rightOrphan;
    auto rule = file_rule(status, preset);
    // Comes before the link check, so a link that the preset would have left alone is not listed
    // as refused.
    if (!rule || rule->action == SyncAction::skip) continue;
    if (linked) {
      refuse_link();
      continue;
    }
    // The fourth value is true for copies and deletions and false for a conflict, as it is for the
    // skips and type clashes above. The size is 0 only until the switch fills it in.
    SyncActionItem item{e.relPath, false, rule->action, rule->action != SyncAction::conflict, 0, rule->reason, {}};
    switch (rule->action) {
      case SyncAction::copyLeftToRight:
        item.size = lsize;
        ++plan.copyToRightCount;
        // Only the two copy cases add to the transfer total; a deletion records its size in the
        // item alone.
        plan.totalTransferBytes += lsize;
        break;
      case SyncAction::copyRightToLeft:
        item.size = rsize;
        ++plan.copyToLeftCount;
        plan.totalTransferBytes += rsize;
        break;
      case SyncAction::deleteLeft:
        item.size = lsize;
        ++plan.deleteLeftCount;
        break;
      case SyncAction::deleteRight:
        item.size = rsize;
        ++plan.deleteRightCount;
        break;
      // Only conflicts arrive here, since skip was dropped above. With 10 bytes on the left and 25
      // on the right the item shows 25, and the transfer total does not change.
      default:
        item.size = std::max(lsize, rsize);
        ++plan.conflictCount;
        break;
    }
    plan.items.push_back(std::move(item));
  }
  return plan;
}

}  // namespace paravonix::fs
