#pragma once
// One local file read into a TextFileDocument within a size limit (documents go to text extraction),
// and edited text saved back in the chosen encoding, line-ending style and byte-order mark.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "paravonix/core/document.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/core/text_document.hpp"

namespace paravonix::core {

inline constexpr std::uint64_t kMiB = 1'048'576;
inline constexpr std::uint64_t kMinTextLimit = 16 * kMiB;
inline constexpr std::uint64_t kDefaultTextLimit = 64 * kMiB;
inline constexpr std::uint64_t kMaxTextLimit = 512 * kMiB;
inline constexpr std::uint64_t kMaxInitialReadBuffer = 4 * kMiB;

struct ReadTextOptions {
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::string> encoding_override;
  std::optional<std::string> pdf_password;
};

CoreResult<TextFileDocument> read_text_file(const std::filesystem::path& path, const ReadTextOptions& options);
CoreResult<void> fill_extracted_document(TextFileDocument& doc, std::string_view bytes,
                                         const DocumentExtractOptions& options);
// What a save may keep of the file it was made from.
struct SaveKeepOptions {
  // The file whose unchanged lines keep their bytes; the target itself when none (a new target keeps nothing).
  std::optional<std::filesystem::path> keepBytesOf;
  // Write a changed line's U+FFFD although it stood for bytes that were not valid (the user agreed).
  bool allowInvalid = false;
  // A second file lines of the content were taken from (the other side of a compare).
  std::optional<std::filesystem::path> alsoKeepBytesOf;
  // Where each line of the content comes from (originals 0: keepBytesOf, 1: alsoKeepBytesOf), as the editor knows;
  // lines it does not cover are matched against those files' lines.
  std::vector<LineOrigin> origins;
};
// The stats describe what was written: the bytes, the encoding they are in, whether a mark went out and the line ends
// (MIXED for a file that kept its mixed ends). Lines equal to lines of the file kept keep their bytes
// (encode_keeping_lines); its refusal is InvalidInput, nothing written.
CoreResult<TextFileStats> save_text_file(const std::filesystem::path& path, std::string_view content,
                                         std::string_view encoding_label, std::string_view line_ending_label,
                                         bool with_bom, const SaveKeepOptions& keep = {});
// The bytes of the file a save keeps lines of: none when it is missing, no regular file or over the largest text.
std::optional<std::string> read_kept_original(const std::filesystem::path& path);
// What a save of `content` reports, once its `byte_size` encoded bytes are written (local or remote).
// InvalidInput naming the first character the encoding cannot hold, and its line; saves write nothing then.
CoreResult<void> check_text_encodable(std::string_view content, std::string_view encoding_label);
TextFileStats describe_saved_text(std::string path, std::string_view content, std::string_view encoding_label,
                                  std::string_view line_ending_label, bool with_bom, std::uint64_t byte_size);

// A decoded text record for bytes that are no document (shared by the virtual-path readers).
void fill_decoded_text(TextFileDocument& doc, std::string_view bytes, std::optional<std::string_view> label,
                       std::string_view language_path);
void fill_decoded_text_owned(TextFileDocument& doc, std::string&& bytes, std::optional<std::string_view> label,
                             std::string_view language_path);

// Last-write time in whole milliseconds since 1970 (rounded down); none before 1970.
std::optional<std::int64_t> modified_ms_of(const struct ::stat& st);
// No owner write bit.
bool is_read_only_mode(unsigned mode);

}  // namespace paravonix::core
