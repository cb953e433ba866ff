#pragma once
// Three-way text merge: the changes of left and of right against their common base, taken over where only
// one side changed, taken once where both changed alike, and marked as conflicts elsewhere.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/json.hpp"

namespace paravonix::diff {

namespace pj = ::paravonix::core::json;

PARAVONIX_ENUM(MergeHunkKind, equal, leftChanged, rightChanged, bothSame, conflict);
PARAVONIX_ENUM(MergeResolution, autoMerged, unresolved, takeLeft, takeRight, takeBase, takeLeftRight,
               takeRightLeft);

// One change of one side against the base (0-based, end exclusive).
struct SideChange {
  std::uint64_t baseStart = 0;
  std::uint64_t baseEnd = 0;
  std::uint64_t sideEnd = 0;
  bool operator==(const SideChange&) const = default;
};

struct MergeHunk {
  std::uint64_t id = 0;
  MergeHunkKind kind = MergeHunkKind::equal;
  MergeResolution resolution = MergeResolution::autoMerged;
  std::uint64_t baseStart = 0;  // 1-based
  std::uint64_t leftStart = 0;
  std::uint64_t rightStart = 0;
  std::vector<std::string> baseLines;
  std::vector<std::string> leftLines;
  std::vector<std::string> rightLines;
  std::vector<std::string> mergedLines;
};
PARAVONIX_RECORD(MergeHunk, PV_FIELD(id, pj::req), PV_FIELD(kind, pj::req), PV_FIELD(resolution, pj::req),
                 PV_FIELD(baseStart, pj::req), PV_FIELD(leftStart, pj::req), PV_FIELD(rightStart, pj::req),
                 PV_FIELD(baseLines, pj::req), PV_FIELD(leftLines, pj::req), PV_FIELD(rightLines, pj::req),
                 PV_FIELD(mergedLines, pj::req));

struct ThreeWayMergeResult {
  std::vector<MergeHunk> hunks;
  std::string mergedText;
  std::uint64_t conflictCount = 0;
  std::uint64_t autoMergedCount = 0;
};
PARAVONIX_RECORD(ThreeWayMergeResult, PV_FIELD(hunks, pj::req), PV_FIELD(mergedText, pj::req),
                 PV_FIELD(conflictCount, pj::req), PV_FIELD(autoMergedCount, pj::req));

// The lines of a text: CR LF, CR and LF all end a line; views into `text`.
std::vector<std::string_view> split_merge_lines(std::string_view text);

// Changes of `side` against `base`, in base order (a line diff under a 3-second budget).
std::vector<SideChange> diff_base_to_side(const std::vector<std::string_view>& base,
                                          const std::vector<std::string_view>& side);

ThreeWayMergeResult merge_three_way(std::string_view left, std::string_view base, std::string_view right);

// One hunk of a three-way merge as line ranges [from, to) of base, left and right (0-based; an end may pass the
// last line, so clamp it to the line count).
struct MergeRegion {
  MergeHunkKind kind = MergeHunkKind::equal;
  std::uint64_t baseFrom = 0, baseTo = 0, leftFrom = 0, leftTo = 0, rightFrom = 0, rightTo = 0;
};
// The hunks merge_three_way finds, for lines as split_merge_lines gives them, without copying a line.
std::vector<MergeRegion> merge_regions(const std::vector<std::string_view>& left,
                                       const std::vector<std::string_view>& base,
                                       const std::vector<std::string_view>& right);

}  // namespace paravonix::diff
