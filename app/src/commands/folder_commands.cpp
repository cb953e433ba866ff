// Commands of the folder compare: two trees, two files' checksums, one tree's duplicates.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/remote_folder_compare.hpp"
#include "commands/text_commands.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/json.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/fs/checksums.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/fs/snapshot.hpp"

namespace paravonix::app {

namespace {

// A remote compare can take minutes: the window hears how far it got, at most five times a second, and always at the
// end of each side's listing and of the compare.
RemoteCompareProgress progress_events(const AppState& state, const std::string& left, const std::string& right) {
  // A missing file watch and an empty emit end the same way: the compare gets an empty
  // RemoteCompareProgress and runs without events. The emit is copied out here, so the callbacks
  // below do not hold on to the state.
  auto emit = state.file_watch ? state.file_watch->emit : nullptr;
  if (!emit) return {};
  // The rate limit. A refused call leaves next alone, while an accepted one, forced or not, moves
  // it 200 ms on. After an event at 0 ms, a call at 150 ms is refused, and one at 210 ms passes
  // and sets next to 410 ms. The fresh time point is the clock's epoch, so the first call passes.
  // Nothing locks next, so calls must not overlap.
  struct Pace {
    std::chrono::steady_clock::time_point next{};
    bool due(bool force) {
      const auto now = std::chrono::steady_clock::now();
      if (!force && now < next) return false;
      next = now + std::chrono::milliseconds(200);
      return true;
    }
  };
  // Shared by both callbacks, so the scan and the compare keep one common pace. The lambdas
  // outlive this function, so they capture by value; a reference to a local would dangle.
  auto pace = std::make_shared<Pace>();
  // A JSON object left open on purpose: each event appends its own fields and the closing brace,
  // as in {"leftRoot":"a","rightRoot":"b","phase":"scan","found":12}. The paths go through
  // to_json, which supplies the quotes and the escaping.
  auto roots = std::make_shared<std::string>("{\"leftRoot\":" + core::json::to_json(left) +
                                             ",\"rightRoot\":" + core::json::to_json(right));
  RemoteCompareProgress p;
  p.scanned = [emit, pace, roots](std::uint64_t found, bool side_listed) {
    if (!pace->due(side_listed)) return;
    emit(kFolderCompareProgressEvent, *roots + ",\"phase\":\"scan\",\"found\":" + std::to_string(found) + "}");
  };
  p.compared = [emit, pace, roots](std::uint64_t done, std::uint64_t total, std::string_view current) {
    // The first and the last report are forced, so the window sees both ends even when they fall
    // within 200 ms of another event. An empty compare has done and total both at 0 and passes as
    // well.
    if (!pace->due(done == 0 || done == total)) return;
    emit(kFolderCompareProgressEvent, *roots + ",\"phase\":\"compare\",\"done\":" + std::to_string(done) +
                                          ",\"total\":" + std::to_string(total) +
                                          ",\"current\":" + core::json::to_json(std::string(current)) + "}");
  };
  return p;
}

}  // namespace

// The names listed for a command stand in the order of its lambda's parameters. A leading
// AppState& is not among them, so a new argument has to go into both places at the same position.
void register_folder_commands(CommandTable& table) {
  table.add("compare_folders_cmd", CommandMode::task, {"leftRoot", "rightRoot", "options"},
            [](AppState& state, std::string leftRoot, std::string rightRoot,
               std::optional<fs::FolderCompareOptions> options) -> std::expected<RawJson, std::string> {
              // One remote side is enough to send the pair this way. Both paths are handed over as
              // typed, since resolve_user_path is used for the local compare below.
              if (is_remote_path(leftRoot) || is_remote_path(rightRoot)) {
                auto res = compare_remote_folders(leftRoot, rightRoot, std::move(options), state.workspace_dir,
                                                  state.portable, progress_events(state, leftRoot, rightRoot));
                if (!res) return std::unexpected(res.error());
                // Both branches use the same serializer, so the page reads one result shape
                // whether the trees were local or remote.
                return RawJson{fs::folder_compare_result_serialize(*res)};
              }
              // The sides are resolved one after the other, so when both are bad the message is
              // about the left one.
              auto l = core::resolve_user_path(leftRoot);
              if (!l) return std::unexpected(core::display_core_error(l.error()));
              auto r = core::resolve_user_path(rightRoot);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              auto res = fs::compare_folders(*l, *r, fs::options_or_default(std::move(options)));
              if (!res) return std::unexpected(core::display_core_error(res.error()));
              // Works on the result in place, so it has to come after the compare and before the
              // serializing; any later and its changes would not reach the page.
              fs::refuse_uncarried_names(*res);
              return RawJson{fs::folder_compare_result_serialize(*res)};
            });

  table.add("compute_file_checksums_cmd", CommandMode::task, {"leftPath", "rightPath"},
            [](std::string leftPath, std::string rightPath) -> std::expected<fs::DualFileChecksumsDto, std::string> {
              auto l = core::resolve_user_path(leftPath);
              if (!l) return std::unexpected(core::display_core_error(l.error()));
              auto r = core::resolve_user_path(rightPath);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              // The left file is done completely before the right one is started, so a failure on
              // the left saves reading the right.
              auto lc = fs::compute_file_checksums(*l);
              if (!lc) return std::unexpected(core::display_core_error(lc.error()));
              auto rc = fs::compute_file_checksums(*r);
              if (!rc) return std::unexpected(core::display_core_error(rc.error()));
              // The false only fills the field until the next line sets it.
              fs::DualFileChecksumsDto out{*lc, *rc, false};
              // Size, CRC-32 and SHA-256 must agree together. Sizes of 10 and 12 bytes settle it
              // at the first test, though both files have been read in full by then.
              out.identical = lc->size == rc->size && lc->crc32 == rc->crc32 && lc->sha256 == rc->sha256;
              return out;
            });

  table.add("save_folder_snapshot_cmd", CommandMode::task, CommandWrites::files, {"rootPath", "outPath", "includeHashes", "options"},
            [](std::string rootPath, std::string outPath, bool includeHashes,
               std::optional<fs::FolderCompareOptions> options) -> std::expected<std::uint64_t, std::string> {
              auto root = core::resolve_user_path(rootPath);
              if (!root) return std::unexpected(core::display_core_error(root.error()));
              // The output path is resolved before the snapshot starts, so a bad one fails before
              // any work on the tree.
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
              // The error types of r and of the return differ, so the value is taken out of r by
              // hand. The move spares a copy of the whole list of groups.
              return std::move(*r);
            });
}

}  // namespace paravonix::app
