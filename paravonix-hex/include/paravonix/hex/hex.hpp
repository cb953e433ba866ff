#pragma once
// Binary compare: paged reads of two files, the positional and the resynchronising difference scans,
// next-difference and pattern search, and in-place byte patching with rollback.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::hex {

namespace pj = ::paravonix::core::json;
using core::CoreResult;

inline constexpr std::size_t kChunkSize = 262'144;
inline constexpr std::size_t kMaxDiffRanges = 20'000;
inline constexpr std::uint64_t kMaxPageSize = 65'536;
inline constexpr std::uint64_t kMinPageSize = 16;
inline constexpr std::size_t kMaxPatternLen = 1'048'576;
inline constexpr std::uint64_t kMaxPatchReach = 16'777'216;
// Bytes one patch call may change: far past what hand edits reach, and it bounds what an undo journal can hold.
inline constexpr std::uint64_t kMaxPatchBytes = 16'777'216;
inline constexpr std::size_t kMaxAlignSegments = 49'999;

struct HexDiffRange {
  std::uint64_t startOffset = 0;
  std::uint64_t length = 0;
  bool operator==(const HexDiffRange&) const = default;
};
PARAVONIX_RECORD(HexDiffRange, PV_FIELD(startOffset, pj::req), PV_FIELD(length, pj::req));

struct HexScanSummary {
  std::uint64_t leftSize = 0;
  std::uint64_t rightSize = 0;
  std::uint64_t maxSize = 0;
  std::uint64_t diffBytes = 0;
  std::vector<HexDiffRange> diffRanges;
  bool truncatedRanges = false;
};
PARAVONIX_RECORD(HexScanSummary, PV_FIELD(leftSize, pj::req), PV_FIELD(rightSize, pj::req),
                 PV_FIELD(maxSize, pj::req), PV_FIELD(diffBytes, pj::req), PV_FIELD(diffRanges, pj::req),
                 PV_FIELD(truncatedRanges, pj::req));

struct HexPageResult {
  std::uint64_t offset = 0;
  std::uint64_t pageSize = 0;
  std::uint64_t leftSize = 0;
  std::uint64_t rightSize = 0;
  std::vector<std::uint8_t> leftBytes;
  std::vector<std::uint8_t> rightBytes;
};
PARAVONIX_RECORD(HexPageResult, PV_FIELD(offset, pj::req), PV_FIELD(pageSize, pj::req), PV_FIELD(leftSize, pj::req),
                 PV_FIELD(rightSize, pj::req), PV_FIELD(leftBytes, pj::req), PV_FIELD(rightBytes, pj::req));

struct HexDualSlice {
  std::uint64_t leftOffset = 0;
  std::uint64_t rightOffset = 0;
  std::uint64_t leftSize = 0;
  std::uint64_t rightSize = 0;
  std::vector<std::uint8_t> leftBytes;
  std::vector<std::uint8_t> rightBytes;
};
PARAVONIX_RECORD(HexDualSlice, PV_FIELD(leftOffset, pj::req), PV_FIELD(rightOffset, pj::req),
                 PV_FIELD(leftSize, pj::req), PV_FIELD(rightSize, pj::req), PV_FIELD(leftBytes, pj::req),
                 PV_FIELD(rightBytes, pj::req));

struct HexResyncOptions {
  std::optional<std::uint64_t> window;
  std::optional<std::uint64_t> minMatch;
};
PARAVONIX_RECORD(HexResyncOptions, PV_FIELD(window, pj::opt), PV_FIELD(minMatch, pj::opt));

struct HexAlignSegment {
  std::string kind;  // "equal", "replace", "insert", "delete"
  std::uint64_t leftOffset = 0;
  std::uint64_t leftLen = 0;
  std::uint64_t rightOffset = 0;
  std::uint64_t rightLen = 0;
  bool operator==(const HexAlignSegment&) const = default;
};
PARAVONIX_RECORD(HexAlignSegment, PV_FIELD(kind, pj::req), PV_FIELD(leftOffset, pj::req), PV_FIELD(leftLen, pj::req),
                 PV_FIELD(rightOffset, pj::req), PV_FIELD(rightLen, pj::req));

struct HexAlignedScan {
  std::uint64_t leftSize = 0;
  std::uint64_t rightSize = 0;
  std::vector<HexAlignSegment> segments;
  std::uint64_t diffSegments = 0;
  std::uint64_t leftDiffBytes = 0;
  std::uint64_t rightDiffBytes = 0;
  std::uint64_t resyncPoints = 0;
  bool truncated = false;
};
PARAVONIX_RECORD(HexAlignedScan, PV_FIELD(leftSize, pj::req), PV_FIELD(rightSize, pj::req),
                 PV_FIELD(segments, pj::req), PV_FIELD(diffSegments, pj::req), PV_FIELD(leftDiffBytes, pj::req),
                 PV_FIELD(rightDiffBytes, pj::req), PV_FIELD(resyncPoints, pj::req), PV_FIELD(truncated, pj::req));

struct HexBytePatch {
  std::uint64_t offset = 0;
  std::uint8_t value = 0;
};
PARAVONIX_RECORD(HexBytePatch, PV_FIELD(offset, pj::req), PV_FIELD(value, pj::req));

// One side of a two-file read. A missing path, a folder, a symbolic link or any other non-regular file has
// no descriptor and size 0; it is never opened (a FIFO would block).
class HexSide {
 public:
  HexSide() = default;
  ~HexSide();
  HexSide(HexSide&& o) noexcept;
  HexSide& operator=(HexSide&& o) noexcept;
  HexSide(const HexSide&) = delete;
  HexSide& operator=(const HexSide&) = delete;

  static CoreResult<HexSide> open(const std::filesystem::path& path);
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads at `offset` until `len` bytes are in or the file gives no more; EINTR is retried.
CoreResult<std::size_t> read_full_buffer(int fd, std::uint8_t* buf, std::size_t len, std::uint64_t offset);

struct FileRange {
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
};
CoreResult<FileRange> read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t max);

CoreResult<HexScanSummary> scan_byte_differences(const std::filesystem::path& left, const std::filesystem::path& right);

CoreResult<HexAlignedScan> scan_aligned(const std::filesystem::path& left, const std::filesystem::path& right,
                                        const std::optional<HexResyncOptions>& options);
// Appends with the merge rule of the aligned scan ("replace" given is stored by its lengths).
void push_align_segment(std::vector<HexAlignSegment>& list, std::string_view kind, std::uint64_t leftOffset,
                        std::uint64_t leftLen, std::uint64_t rightOffset, std::uint64_t rightLen);
// Short agreements inside changed areas are merged into them; equal and change segments then alternate.
std::vector<HexAlignSegment> fold_align_segments(const std::vector<HexAlignSegment>& list, std::uint64_t minMatch);

CoreResult<std::optional<HexDiffRange>> find_next_diff(const std::filesystem::path& left,
                                                       const std::filesystem::path& right,
                                                       std::optional<std::uint64_t> fromOffset, bool backward);
CoreResult<std::optional<std::uint64_t>> find_pattern(const std::filesystem::path& path,
                                                      const std::vector<std::uint8_t>& pattern,
                                                      std::uint64_t startOffset);

// Writes the changes in place; on a failed write or flush the old bytes and length are put back. While the
// changes are written, their old bytes wait in an undo journal beside the file (".paravonix-undo-<name>"), which
// the next open of the file (any read here, or the next patch) rolls back when the call was killed.
CoreResult<std::uint64_t> patch_file(const std::filesystem::path& path, const std::vector<HexBytePatch>& patches);

// For readers other than the hex view (a folder scan): the name of a file's undo journal, and the file made whole
// from it before it is taken. `clean`: no journal of ours applies, the bytes are whole; `recovered`: an interrupted
// patch was rolled back; `busy`: a patch is being written now; `failed`: the journal stays, the file is not whole;
// `stale`: an interrupted patch waits for its rollback (found by a reader that changes nothing).
enum class JournalState { clean, recovered, busy, failed, stale };
std::string patch_journal_name(std::string_view file_name);
// A writer's step (a sync that copies the file): rolls an interrupted patch back.
JournalState settle_patch_journal(int dirfd, const std::string& name);
// A reader's step, which writes nothing: what the file named `journalName` in `dirfd` is. Not `ours`: it is no
// undo journal of this program, only a file of that name. Otherwise `file` is the name it journals, and `state`
// is clean (spent, nothing to roll back), busy, stale or failed (the journalled file cannot be opened).
struct JournalLook {
  bool ours = false;
  std::string file;
  JournalState state = JournalState::clean;
  // The file a journal of this program names by its header, also when it is not `ours` to act on (its file is
  // not here, or is another one now): empty for a file that only has such a name.
  std::string named;
};
JournalLook inspect_patch_journal(int dirfd, const std::string& journalName);

// The command side: a virtual path materialised (allow-missing), then checked; remote paths refused.
struct HexLocalPath {
  std::filesystem::path path;
  std::shared_ptr<void> keep;  // holds a materialised blob alive
};
CoreResult<std::pair<HexLocalPath, HexLocalPath>> prepare_hex_paths(std::string_view left, std::string_view right);
CoreResult<HexLocalPath> prepare_hex_path(std::string_view path);

CoreResult<HexPageResult> read_hex_page(std::string_view left, std::string_view right, std::uint64_t offset,
                                        std::uint64_t pageSize);
CoreResult<HexDualSlice> read_hex_dual_slice(std::string_view left, std::uint64_t leftOffset, std::uint64_t leftLen,
                                             std::string_view right, std::uint64_t rightOffset,
                                             std::uint64_t rightLen);
CoreResult<HexScanSummary> scan_hex_diff(std::string_view left, std::string_view right);
CoreResult<HexAlignedScan> scan_hex_aligned(std::string_view left, std::string_view right,
                                            const std::optional<HexResyncOptions>& options);
CoreResult<std::optional<HexDiffRange>> find_next_hex_diff(std::string_view left, std::string_view right,
                                                           std::optional<std::uint64_t> fromOffset, bool backward);
CoreResult<std::optional<std::uint64_t>> find_hex_pattern(std::string_view path,
                                                          const std::vector<std::uint8_t>& pattern,
                                                          std::uint64_t startOffset);
// The resolved local path (for the own-write registry) or none when the text is refused.
std::optional<std::filesystem::path> patch_target_path(std::string_view path);
CoreResult<std::uint64_t> patch_hex_file(std::string_view path, const std::vector<HexBytePatch>& patches);

}  // namespace paravonix::hex
