// Sync mode: a folder sync plan, listed or carried out.
#include "cli/cli_runner.hpp"
#include "cli/cli_modes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <unordered_set>

#include "cli/cli_kind_reports.hpp"
#include "cli/cli_locale.hpp"
#include "cli/cli_report.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/fs/folder_sync.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;
namespace pfs = ::paravonix::fs;
using namespace cli_detail;

namespace {

// An item's name as printed: its own bytes (a name that is not UTF-8 shows its bytes escaped, so that two such
// names never print alike), "/" after a folder.
std::string item_name(const pfs::SyncActionItem& item) {
  const std::string& name = item.relBytes.empty() ? item.relPath : item.relBytes;
  return cli_name(item.isDir ? name + "/" : name);
}

// A skip is the plan's own refusal (an unreadable item, a link): its line says why, in the user's language.
std::string skip_line(const pfs::SyncActionItem& item) {
  return fmt::format("{:<10} {} ({})", "skip", item_name(item),
                     display_error_text(item.reason, cli_language_from_env()));
}

// One line per planned action, as rsync -ni lists them: the action, then the relative path ("/" after a folder).
std::vector<std::string> sync_plan_lines(const pfs::SyncPlan& plan) {
  std::vector<std::string> lines;
  for (const auto& item : plan.items) {
    std::string_view what;
    switch (item.action) {
      case pfs::SyncAction::copyLeftToRight: what = "copy L->R"; break;
      case pfs::SyncAction::copyRightToLeft: what = "copy R->L"; break;
      case pfs::SyncAction::deleteLeft: what = "del L"; break;
      case pfs::SyncAction::deleteRight: what = "del R"; break;
      case pfs::SyncAction::conflict: what = "conflict"; break;
      case pfs::SyncAction::skip:
        lines.push_back(skip_line(item));
        continue;
    }
    if (!item.enabled && item.action != pfs::SyncAction::conflict) continue;
    lines.push_back(fmt::format("{:<10} {}", what, item_name(item)));
  }
  return lines;
}

}  // namespace

Result cli_detail::run_sync(const CliOptions& o) {
  const auto& paths = o.positional;
  if (paths.size() < 2) return std::unexpected(std::string("--sync expects <leftDir> <rightDir>"));
  std::string word = lower_trim(*o.sync);
  for (char& c : word)
    if (c == '_') c = '-';
  if (!cli_sync_preset(word))
    return std::unexpected("unknown --sync preset '" + word + "' (expected update-lr|update-rl|mirror-lr|mirror-rl|two-way)");
  auto rules = parse_cli_rules(o.rules);
  if (!rules) return std::unexpected(std::move(rules.error()));
  auto left = resolve_cli_path(paths[0]);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = resolve_cli_path(paths[1]);
  if (!right) return std::unexpected(std::move(right.error()));
  if (!is_dir(*left) || !is_dir(*right)) return std::unexpected(std::string("--sync requires two existing directory paths"));
  if (auto nested = pfs::check_sync_roots(*left, *right); !nested)
    return std::unexpected(core::display_core_error(nested.error()));
  const CliSyncPreset preset = *cli_sync_preset(word);
  const pfs::SyncPreset fs_preset = [&] {
    switch (preset) {
      case CliSyncPreset::updateLeftToRight: return pfs::SyncPreset::updateLeftToRight;
      case CliSyncPreset::updateRightToLeft: return pfs::SyncPreset::updateRightToLeft;
      case CliSyncPreset::mirrorLeftToRight: return pfs::SyncPreset::mirrorLeftToRight;
      case CliSyncPreset::mirrorRightToLeft: return pfs::SyncPreset::mirrorRightToLeft;
      case CliSyncPreset::twoWayUpdate: break;
    }
    return pfs::SyncPreset::twoWayUpdate;
  }();
  pfs::FolderCompareOptions options = cli_folder_options(o, *rules);
  // A sync that copies rolls interrupted byte patches back before it takes the files.
  options.settleJournals = !o.dryRun;
  auto cmp = pfs::compare_folders(*left, *right, options);
  if (!cmp) return std::unexpected(core::display_core_error(cmp.error()));
  const pfs::SyncPlan plan = pfs::plan_folder_sync(*cmp, fs_preset);
  // What could not be read is skipped by the plan, and is an item that failed: a script must not take it as synced.
  std::unordered_set<std::string_view> read_failed;
  for (const auto& e : cmp->entries)
    if (e.status == pfs::FolderEntryStatus::error && e.detail) read_failed.insert(pfs::entry_path_bytes(e));
  const CliLanguage language = cli_language_from_env();
  std::vector<std::string> failures;
  std::uint64_t planned = 0, refused = 0;
  for (const auto& item : plan.items) {
    if (item.enabled) ++planned;
    if (item.action != pfs::SyncAction::skip) continue;
    ++refused;
    if (read_failed.contains(item.relBytes.empty() ? item.relPath : item.relBytes))
      failures.push_back(fmt::format("{}: {}", item_name(item),
                                     display_error_text(item.reason, language)));
  }
  CliRunOutcome outcome;
  if (o.dryRun) {
    outcome.summary = fmt::format(
        "[sync dry-run] {} planned action(s): {} copy L->R, {} copy R->L, {} del L, {} del R, {} conflict(s)", planned,
        plan.copyToRightCount, plan.copyToLeftCount, plan.deleteLeftCount, plan.deleteRightCount, plan.conflictCount);
    outcome.identical = planned == 0 && plan.conflictCount == 0 && refused == 0;
    outcome.details = sync_plan_lines(plan);
    if (!failures.empty()) outcome.error = cli_item_errors("sync would complete with errors", failures);
    return outcome;
  }
  const bool permanent = cli_permanent_delete(o, core::load_enterprise_policy());
  auto report = pfs::execute_folder_sync(*left, *right, plan.items, permanent);
  if (!report) return std::unexpected(core::display_core_error(report.error()));
  failures.insert(failures.end(), report->errors.begin(), report->errors.end());
  if (!failures.empty()) return std::unexpected(cli_item_errors("sync completed with errors", failures));
  outcome.summary = fmt::format("[sync] copied {} file(s) ({} bytes), deleted {} item(s), skipped {}, conflicts {}",
                                report->copiedFiles, report->bytesTransferred, report->deletedItems,
                                report->skippedItems, plan.conflictCount);
  // What the plan refused is left undone: the run is not clean.
  outcome.identical = plan.conflictCount == 0 && refused == 0;
  for (const auto& item : plan.items)
    if (item.action == pfs::SyncAction::skip) outcome.details.push_back(skip_line(item));
  return outcome;
}

}  // namespace paravonix::app
