#pragma once
// The text document routes shared by the commands and their tests.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/app/app_state.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/text_document.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/diff/patch.hpp"

namespace paravonix::app {

bool is_remote_path(std::string_view text);
bool is_read_only_virtual_path(std::string_view text);
// The user's maxTextFileMb clamped to 16..512, lowered to the policy's; 64 MiB when the store lock is broken.
std::uint64_t text_size_limit(AppState& state);
core::CoreResult<core::TextFileDocument> read_local_text_document(const std::string& path,
                                                                 const std::optional<std::string>& pdf_password,
                                                                 const std::optional<std::string>& encoding_override,
                                                                 std::uint64_t limit);
std::expected<core::TextFileDocument, std::string> load_text_document(AppState& state, const std::string& path,
                                                                      const std::optional<std::string>& encoding_override,
                                                                      const std::optional<std::string>& pdf_password);
core::CoreResult<core::TextFileStats> save_local_text_file(const std::string& path, const std::string& content,
                                                          const std::string& encoding, const std::string& line_ending,
                                                          bool with_bom,
                                                          const std::optional<std::string>& keep_bytes_of = std::nullopt,
                                                          bool allow_invalid_bytes = false,
                                                          const std::optional<std::string>& other_bytes_of = std::nullopt,
                                                          std::vector<core::LineOrigin> origins = {});
// `lineRuns` of the save command: triples (file, first line, count), file 0 the one whose bytes are kept, 1 the
// other file, -1 new text, anything else not known; at most one origin per line `content` can hold.
std::vector<core::LineOrigin> origins_from_runs(std::span<const std::int64_t> runs, std::string_view content);
// The save command's `patchPath`: where each line of `content`, a patch's result, comes from, found by applying
// that patch again to the target file (the patch's own line ends included); lines edited since are not known.
std::vector<core::LineOrigin> patched_origins(const std::string& target_path, const std::string& patch_path,
                                             std::uint64_t file_index, const diff::PatchApplyOptions& options,
                                             std::string_view content);

}  // namespace paravonix::app
