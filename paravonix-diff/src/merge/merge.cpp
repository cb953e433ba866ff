/*
 * Merges two edited line sequences against their common base. Both sides are first diffed against
 * the base, giving change lists ordered by base position; a walk over the two lists then cuts
 * base, left and right into consecutive regions, joining changes that meet in the base. A region
 * changed by one side takes that side's lines, one changed alike by both is taken once, and the
 * rest become conflicts. The last step copies the lines into hunks and joins their merged lines
 * into the output text. Until that copy the lines are views, so the input texts must stay alive.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/parallel_invoke.h>

#include "paravonix/core/line_breaks.hpp"
#include "paravonix/diff/merge.hpp"
#include "paravonix/diff/sequence.hpp"

namespace paravonix::diff {
namespace {

using u64 = std::uint64_t;
using Lines = std::vector<std::string_view>;

// Spent per side, not per merge: each base-to-side diff starts its own deadline. Running out of
// time makes the changes coarser, but they still cover both sequences.
constexpr auto kDiffBudget = std::chrono::seconds(3);
constexpr std::string_view kConflictStart = "<<<<<<< LEFT";
constexpr std::string_view kConflictMiddle = "=======";
constexpr std::string_view kConflictEnd = ">>>>>>> RIGHT";

// Both ends are clamped, `from` first so that the clamp of `to` has a valid range; a range past
// the end gives an empty list.
std::vector<std::string> copy_range(const Lines& lines, u64 from, u64 to) {
  from = std::min<u64>(from, lines.size());
  to = std::clamp<u64>(to, from, lines.size());
  return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The length test comes first because the loop takes its count from `a` alone and would otherwise
// index past `b`'s range.
bool same_lines(const Lines& a, u64 a0, u64 a1, const Lines& b, u64 b0, u64 b1) {
  if (a1 - a0 != b1 - b0) return false;
  for (u64 i = 0; i < a1 - a0; ++i)
    if (a[a0 + i] != b[b0 + i]) return false;
  return true;
}

// Keeps one cursor per sequence (b_, l_, r_), and every region starts at the cursors and moves
// them to its end, so regions leave no gaps or overlaps. It holds references only, so the lines
// and change lists must outlive it, and run() works once because it moves the regions out.
class Walk {
 public:
  Walk(const Lines& base, const Lines& left, const Lines& right, const std::vector<SideChange>& lc,
       const std::vector<SideChange>& rc)
      : base_(base), left_(left), right_(right), lc_(lc), rc_(rc) {}

  std::vector<MergeRegion> run() {
    while (li_ < lc_.size() || ri_ < rc_.size()) region();
    if (b_ < base_.size())
      emit(MergeHunkKind::equal, b_, base_.size(), l_, left_.size(), r_, right_.size());
    return std::move(out_);
  }

 private:
  // Stands for the start of an exhausted list. It is larger than any real start, so min() picks
  // the other side; region() is entered only while one list still has a change.
  static constexpr u64 kNone = std::numeric_limits<u64>::max();

  void region() {
    const u64 g = li_ < lc_.size() ? lc_[li_].baseStart : kNone;
    const u64 h = ri_ < rc_.size() ? rc_[ri_].baseStart : kNone;
    const u64 s = std::min(g, h);
    // Before the next change both sides still match the base, so all three advance by the same
    // number of lines.
    if (s > b_) {
      const u64 n = s - b_;
      const u64 le = std::min<u64>(l_ + n, left_.size()), re = std::min<u64>(r_ + n, right_.size());
      emit(MergeHunkKind::equal, b_, s, l_, le, r_, re);
      b_ = s, l_ = le, r_ = re;
    }
    const u64 start = s;
    u64 end = s;
    if (g == s) end = std::max(end, lc_[li_].baseEnd);
    if (h == s) end = std::max(end, rc_[ri_].baseEnd);

    const SideChange* lastL = nullptr;
    const SideChange* lastR = nullptr;
    // Changes overlapping the region join it, as do those at the start of a still empty region. An
    // insertion right at the end joins only if its side has no change here yet: left deleting base
    // [2,4) and right inserting at 4 meet in one region, while a side already present leaves such
    // an insertion for the next region.
    auto qualifies = [&](const SideChange& c, bool touched) {
      return c.baseStart < end || (c.baseStart == end && end == start) ||
             (c.baseStart == end && c.baseEnd == end && !touched);
    };
    auto absorb = [&](const std::vector<SideChange>& list, std::size_t& i, const SideChange*& last) {
      bool moved = false;
      while (i < list.size() && qualifies(list[i], last != nullptr)) {
        last = &list[i];
        if (list[i].baseEnd > end) end = list[i].baseEnd, moved = true;
        ++i;
      }
      return moved;
    };
    // A change that lengthens the region may bring in another from the other side, so both lists
    // are tried until the end stays put. The indexes only move forward, so this terminates.
    for (;;) {
      const bool movedL = absorb(lc_, li_, lastL);
      const bool movedR = absorb(rc_, ri_, lastR);
      if (!movedL && !movedR) break;
    }

    // Maps the region's base end to a side. An unchanged side spans as many lines as the base;
    // otherwise base lines after its last change are added one for one. If left replaces base
    // [3,5) with lines ending at 6 and right's change stretches the region to 8, left ends at 6 +
    // (8 - 5) = 9.
    auto side_end = [&](const SideChange* last, u64 pos, u64 count) {
      u64 e;
      if (!last) e = std::min(pos + (end - start), count);
      else if (end <= last->baseEnd) e = last->sideEnd;
      else e = std::min(last->sideEnd + (end - last->baseEnd), count);
      return std::clamp<u64>(e, std::min<u64>(pos, count), count);
    };
    const u64 le = side_end(lastL, l_, left_.size());
    const u64 re = side_end(lastR, r_, right_.size());
    MergeHunkKind kind;
    if (lastL && !lastR) kind = MergeHunkKind::leftChanged;
    else if (!lastL && lastR) kind = MergeHunkKind::rightChanged;
    else if (same_lines(left_, l_, le, right_, r_, re)) kind = MergeHunkKind::bothSame;
    else kind = MergeHunkKind::conflict;
    emit(kind, start, end, l_, le, r_, re);
    b_ = end, l_ = le, r_ = re;
  }

  void emit(MergeHunkKind kind, u64 b0, u64 b1, u64 l0, u64 l1, u64 r0, u64 r1) {
    out_.push_back(MergeRegion{kind, b0, b1, l0, l1, r0, r1});
  }

  const Lines& base_;
  const Lines& left_;
  const Lines& right_;
  const std::vector<SideChange>& lc_;
  const std::vector<SideChange>& rc_;
  std::size_t li_ = 0, ri_ = 0;
  u64 b_ = 0, l_ = 0, r_ = 0;
  std::vector<MergeRegion> out_;
};

ThreeWayMergeResult to_result(const Lines& base, const Lines& left, const Lines& right,
                              const std::vector<MergeRegion>& regions) {
  ThreeWayMergeResult out;
  out.hunks.reserve(regions.size());
  for (const MergeRegion& g : regions) {
    MergeHunk h;
    h.id = out.hunks.size();
    h.kind = g.kind;
    h.resolution = g.kind == MergeHunkKind::conflict ? MergeResolution::unresolved : MergeResolution::autoMerged;
    // Regions count from 0, hunks from 1; for an empty range this is the line before which it
    // sits.
    h.baseStart = g.baseFrom + 1;
    h.leftStart = g.leftFrom + 1;
    h.rightStart = g.rightFrom + 1;
    h.baseLines = copy_range(base, g.baseFrom, g.baseTo);
    h.leftLines = copy_range(left, g.leftFrom, g.leftTo);
    h.rightLines = copy_range(right, g.rightFrom, g.rightTo);
    switch (g.kind) {
      case MergeHunkKind::equal: h.mergedLines = h.baseLines; break;
      case MergeHunkKind::leftChanged:
      case MergeHunkKind::bothSame:
        h.mergedLines = h.leftLines;
        ++out.autoMergedCount;
        break;
      case MergeHunkKind::rightChanged:
        h.mergedLines = h.rightLines;
        ++out.autoMergedCount;
        break;
      case MergeHunkKind::conflict:
        h.mergedLines.reserve(h.leftLines.size() + h.rightLines.size() + 3);
        h.mergedLines.emplace_back(kConflictStart);
        h.mergedLines.insert(h.mergedLines.end(), h.leftLines.begin(), h.leftLines.end());
        h.mergedLines.emplace_back(kConflictMiddle);
        h.mergedLines.insert(h.mergedLines.end(), h.rightLines.begin(), h.rightLines.end());
        h.mergedLines.emplace_back(kConflictEnd);
        ++out.conflictCount;
        break;
    }
    out.hunks.push_back(std::move(h));
  }
  // One byte per line for its separator, which is one more than the join needs.
  std::size_t total = 0;
  for (const auto& h : out.hunks)
    for (const auto& m : h.mergedLines) total += m.size() + 1;
  out.mergedText.reserve(total);
  bool first = true;
  for (const auto& h : out.hunks)
    for (const auto& m : h.mergedLines) {
      // A flag rather than a test for empty text, since a first line that is empty still needs its
      // separator: "" and "a" give "\na".
      if (!first) out.mergedText.push_back('\n');
      first = false;
      out.mergedText.append(m);
    }
  return out;
}

}  // namespace

// Line endings are dropped and "\r\n" counts as one break, so lines differing only in their ending
// compare equal. A final break yields a last empty line, which lets the join restore it: "a\r\n"
// gives "a" and "".
std::vector<std::string_view> split_merge_lines(std::string_view text) {
  Lines lines;
  if (text.empty()) return lines;
  // Room for a line per 32 bytes: pages never touched cost nothing.
  lines.reserve(text.size() / 32 + 1);
  std::size_t start = 0;
  for (std::size_t i; (i = core::next_line_break(text, start)) < text.size();) {
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::vector<SideChange> diff_base_to_side(const std::vector<std::string_view>& base,
                                          const std::vector<std::string_view>& side) {
  const SequenceDiff d = diff_sequences(std::span<const std::string_view>(base),
                                        std::span<const std::string_view>(side), DiffAlgorithm::myers,
                                        Deadline::after(kDiffBudget));
  std::vector<SideChange> changes;
  for (const DiffOp& op : d.ops) {
    switch (op.kind) {
      case OpKind::equal: break;
      // A deletion has no lines on the side, so its side end is simply the position reached there.
      case OpKind::del: changes.push_back({op.leftPos, op.leftPos + op.leftLen, op.rightPos}); break;
      case OpKind::insert: changes.push_back({op.leftPos, op.leftPos, op.rightPos + op.rightLen}); break;
      case OpKind::replace:
        changes.push_back({op.leftPos, op.leftPos + op.leftLen, op.rightPos + op.rightLen});
        break;
    }
  }
  return changes;
}

std::vector<MergeRegion> merge_regions(const Lines& left, const Lines& base, const Lines& right) {
  std::vector<SideChange> lc, rc;
  // The two sides are diffed against the base independently.
  tbb::parallel_invoke([&] { lc = diff_base_to_side(base, left); }, [&] { rc = diff_base_to_side(base, right); });
  // Both lists are complete here, as parallel_invoke returns after both tasks. Walk takes the base
  // first, unlike this function, and the shared type would let a swap compile.
  return Walk(base, left, right, lc, rc).run();
}

ThreeWayMergeResult merge_three_way(std::string_view left, std::string_view base, std::string_view right) {
  const Lines b = split_merge_lines(base), l = split_merge_lines(left), r = split_merge_lines(right);
  return to_result(b, l, r, merge_regions(l, b, r));
}

}  // namespace paravonix::diff
