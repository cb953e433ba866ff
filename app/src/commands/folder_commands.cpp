// Commands of the folder compare: two trees, two files' checksums, one tree's duplicates.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/remote_folder_compare.hpp"
#include "commands/text_commands.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/fs/checksums.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/fs/snapshot.hpp"

namespace paravonix::app {

void register_folder_commands(CommandTable& table) {
  table.add("compare_folders_cmd", CommandMode::task, {"leftRoot", "rightRoot", "options"},
            [](AppState& state, std::string leftRoot, std::string rightRoot,
               std::optional<fs::FolderCompareOptions> options) -> std::expected<RawJson, std::string> {
              if (is_remote_path(leftRoot) || is_remote_path(rightRoot)) {
                auto res = compare_remote_folders(leftRoot, rightRoot, std::move(options), state.workspace_dir,
                                                  state.portable);
                if (!res) return std::unexpected(res.error());
                return RawJson{fs::folder_compare_result_serialize(*res)};
              }
              auto l = core::resolve_user_path(leftRoot);
              if (!l) return std::unexpected(core::display_core_error(l.error()));
              auto r = core::resolve_user_path(rightRoot);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              auto res = fs::compare_folders(*l, *r, fs::options_or_default(std::move(options)));
              if (!res) return std::unexpected(core::display_core_error(res.error()));
              fs::refuse_uncarried_names(*res);
              return RawJson{fs::folder_compare_result_serialize(*res)};
            });

  table.add("compute_file_checksums_cmd", CommandMode::task, {"leftPath", "rightPath"},
            [](std::string leftPath, std::string rightPath) -> std::expected<fs::DualFileChecksumsDto, std::string> {
              auto l = core::resolve_user_path(leftPath);
              if (!l) return std::unexpected(core::display_core_error(l.error()));
              auto r = core::resolve_user_path(rightPath);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              auto lc = fs::compute_file_checksums(*l);
              if (!lc) return std::unexpected(core::display_core_error(lc.error()));
              auto rc = fs::compute_file_checksums(*r);
              if (!rc) return std::unexpected(core::display_core_error(rc.error()));
              fs::DualFileChecksumsDto out{*lc, *rc, false};
              out.identical = lc->size == rc->size && lc->crc32 == rc->crc32 && lc->sha256 == rc->sha256;
              return out;
            });

  table.add("save_folder_snapshot_cmd", CommandMode::task, {"rootPath", "outPath", "includeHashes", "options"},
            [](std::string rootPath, std::string outPath, bool includeHashes,
               std::optional<fs::FolderCompareOptions> options) -> std::expected<std::uint64_t, std::string> {
              auto root = core::resolve_user_path(rootPath);
              if (!root) return std::unexpected(core::display_core_error(root.error()));
              auto out = core::resolve_user_path(outPath);
              if (!out) return std::unexpected(core::display_core_error(out.error()));
              auto n = fs::save_folder_snapshot(*root, *out, includeHashes, fs::options_or_default(std::move(options)));
              if (!n) return std::unexpected(core::display_core_error(n.error()));
              return *n;
            });

  table.add("find_duplicate_files_cmd", CommandMode::task, {"root"},
            [](std::string root) -> std::expected<std::vector<fs::DuplicateGroup>, std::string> {
              auto p = core::resolve_user_path(root);
              if (!p) return std::unexpected(core::display_core_error(p.error()));
              auto r = fs::find_duplicate_files(*p);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              return std::move(*r);
            });
}

}  // namespace paravonix::app
