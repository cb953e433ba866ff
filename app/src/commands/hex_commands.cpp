// Commands of the binary compare: pages and slices of two files, the two difference scans, the searches and
// byte patching.
#include "commands/registry.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/hex/hex.hpp"

namespace paravonix::app {
namespace {

// Registers the byte-level commands, which pass their arguments straight to the hex functions and
// turn each result into the command's answer with shown. Reading, scanning and searching need no
// application state. Patching does: it calls the helper here before the write and again after a
// successful one, so that the file watch knows the change as the program's own.
void note_own_write(AppState& state, const std::string& path) {
  // The recorded path is the one patch_target_path gives, not the text passed in. Without a target
  // or a file watch nothing is recorded, and the patch goes ahead all the same.
  auto target = hex::patch_target_path(path);
  if (target && state.file_watch) record_own_write(state.file_watch->ownWrites, *target);
}

}  // namespace

void register_hex_commands(CommandTable& table) {
  table.add("read_hex_page_cmd", CommandMode::task, {"leftPath", "rightPath", "offset", "pageSize"},
            [](std::string left, std::string right, std::uint64_t offset, std::uint64_t page_size) {
              return shown(hex::read_hex_page(left, right, offset, page_size));
            });
  // Each side has its own offset and length, unlike the page command, where one offset serves both
  // files.
  table.add("read_hex_dual_slice_cmd", CommandMode::task,
            {"leftPath", "leftOffset", "leftLen", "rightPath", "rightOffset", "rightLen"},
            [](std::string left, std::uint64_t left_offset, std::uint64_t left_len, std::string right,
               std::uint64_t right_offset, std::uint64_t right_len) {
              return shown(hex::read_hex_dual_slice(left, left_offset, left_len, right, right_offset, right_len));
            });
  table.add("scan_hex_diff_cmd", CommandMode::task, {"leftPath", "rightPath"},
            [](std::string left, std::string right) { return shown(hex::scan_hex_diff(left, right)); });
  table.add("scan_hex_aligned_cmd", CommandMode::task, {"leftPath", "rightPath", "options"},
            [](std::string left, std::string right, std::optional<hex::HexResyncOptions> options) {
              return shown(hex::scan_hex_aligned(left, right, options));
            });
  // A missing fromOffset is passed on as missing and not turned into 0, so the search can tell it
  // from a start at the first byte.
  table.add("find_next_hex_diff_cmd", CommandMode::task, {"leftPath", "rightPath", "fromOffset", "backward"},
            [](std::string left, std::string right, std::optional<std::uint64_t> from_offset, bool backward) {
              return shown(hex::find_next_hex_diff(left, right, from_offset, backward));
            });
  table.add("find_hex_pattern_cmd", CommandMode::task, {"path", "pattern", "startOffset"},
            [](std::string path, std::vector<std::uint8_t> pattern, std::uint64_t start_offset) {
              return shown(hex::find_hex_pattern(path, pattern, start_offset));
            });
  table.add("patch_hex_file_cmd", CommandMode::task, CommandWrites::files, {"path", "patches"},
            [](AppState& state, std::string path, std::vector<hex::HexBytePatch> patches) {
              note_own_write(state, path);
              auto r = hex::patch_hex_file(path, patches);
              // This test has to stay ahead of the return, which moves r away.
              if (r) note_own_write(state, path);
              return shown(std::move(r));
            });
}

}  // namespace paravonix::app
