// Moved blocks: stretches of removed lines whose keys reappear among the added lines.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "paravonix/diff/text_diff.hpp"
#include "text/unicode_ws.hpp"

namespace paravonix::diff {

namespace {

using namespace std::chrono_literals;
constexpr auto kMovedBudget = 600ms;
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
// The clock is read once per this many steps of the inner loops.
constexpr std::size_t kStepsPerClockRead = 1024;

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = kFnvBasis;
  for (unsigned char c : s) h = (h ^ c) * kFnvPrime;
  return h;
}

struct MoveMatch {
  std::size_t leftRun, leftStart, rightRun, rightStart, length;
  std::uint64_t leftRow, rightRow;
};

// A run's lines as interned key ids, blank flags and the flat index of its first line.
struct RunView {
  std::vector<std::uint32_t> ids;
  std::vector<char> blank;
  std::size_t flat = 0;
};

// The hashes of all windows of a run in one pass, so the work does not grow with the window length: a rolling
// polynomial over the lines' hashes. Equal hashes are only candidates, compared key by key, so the choice of
// window hash does not change the result.
std::vector<std::uint64_t> window_hashes(const MoveCandidateRun& run, std::size_t min) {
  std::vector<std::uint64_t> out;
  if (run.size() < min) return out;
  out.reserve(run.size() - min + 1);
  std::uint64_t top = 1;  // the weight of a window's first line
  for (std::size_t k = 1; k < min; ++k) top *= kFnvPrime;
  std::uint64_t h = 0;
  for (std::size_t k = 0; k < min; ++k) h = h * kFnvPrime + run[k].hash;
  out.push_back(h);
  for (std::size_t s = 1; s + min <= run.size(); ++s) {
    h = (h - run[s - 1].hash * top) * kFnvPrime + run[s + min - 1].hash;
    out.push_back(h);
  }
  return out;
}

}  // namespace

std::vector<MoveCandidateRun> collect_moved_candidates(const std::vector<AlignedDiffRow>& rows,
                                                       std::span<const std::string_view> keys, DiffSide side) {
  std::vector<MoveCandidateRun> runs;
  MoveCandidateRun current;
  const DiffRowKind own = side == DiffSide::left ? DiffRowKind::leftOnly : DiffRowKind::rightOnly;
  for (const AlignedDiffRow& row : rows) {
    const auto& no = side == DiffSide::left ? row.leftLineNo : row.rightLineNo;
    if ((row.kind == DiffRowKind::changed || row.kind == own) && no && *no >= 1 && *no <= keys.size()) {
      std::string_view key = keys[*no - 1];
      current.push_back(MoveCandidateLine{key, row.rowIndex, *no, fnv1a(key)});
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

std::vector<MovedBlock> detect_moved_blocks(std::vector<AlignedDiffRow>& rows, std::vector<DiffHunkSummary>& hunks,
                                            std::span<const std::string_view> leftKeys,
                                            std::span<const std::string_view> rightKeys, std::uint64_t minLines,
                                            const Deadline::ClockFn& clock) {
  std::vector<MovedBlock> blocks;
  const std::size_t min = minLines == 0 ? 1 : static_cast<std::size_t>(minLines);
  const auto lruns = collect_moved_candidates(rows, leftKeys, DiffSide::left);
  const auto rruns = collect_moved_candidates(rows, rightKeys, DiffSide::right);
  if (lruns.empty() || rruns.empty()) return blocks;
  const Deadline deadline = Deadline::after(kMovedBudget, clock);

  // Keys compared as ids from here on, so the inner loops compare integers.
  std::vector<std::string_view> lk, rk;
  for (const auto& r : lruns)
    for (const auto& l : r) lk.push_back(l.key);
  for (const auto& r : rruns)
    for (const auto& l : r) rk.push_back(l.key);
  const InternedPair ids = intern_sequences(lk, rk);
  auto views = [](const std::vector<MoveCandidateRun>& runs, const std::vector<std::uint32_t>& flat) {
    std::vector<RunView> out(runs.size());
    std::size_t at = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      out[r].flat = at;
      out[r].ids.assign(flat.begin() + static_cast<std::ptrdiff_t>(at),
                        flat.begin() + static_cast<std::ptrdiff_t>(at + runs[r].size()));
      out[r].blank.reserve(runs[r].size());
      for (const auto& l : runs[r]) out[r].blank.push_back(text::trim_ws(l.key).empty());
      at += runs[r].size();
    }
    return out;
  };
  const auto lv = views(lruns, ids.left);
  const auto rv = views(rruns, ids.right);

  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> index;
  for (std::size_t r = 0; r < rruns.size(); ++r) {
    const auto hashes = window_hashes(rruns[r], min);
    for (std::size_t u = 0; u < hashes.size(); ++u)
      index[hashes[u]].emplace_back(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(u));
  }

  std::vector<MoveMatch> matches;
  std::size_t steps = 0;
  bool stopped = false;
  // Counts inner-loop work and reads the clock now and then; a bucket of many equal windows would otherwise
  // run unbounded between the per-run and per-1024-window checks.
  auto tick = [&](std::size_t n) {
    steps += n;
    if (steps >= kStepsPerClockRead) {
      steps = 0;
      if (deadline.expired()) stopped = true;
    }
    return stopped;
  };
  for (std::size_t lr = 0; lr < lruns.size() && !stopped; ++lr) {
    const auto& run = lruns[lr];
    if (run.size() < min) continue;
    if (deadline.expired()) break;
    const auto& L = lv[lr];
    const auto hashes = window_hashes(run, min);
    for (std::size_t m = 0; m + min <= run.size() && !stopped; ++m) {
      if (m % 1024 == 0 && m > 0 && deadline.expired()) {
        stopped = true;
        break;
      }
      auto it = index.find(hashes[m]);
      if (it == index.end()) continue;
      for (const auto& [rr, u] : it->second) {
        if (tick(min)) break;
        const auto& R = rv[rr];
        if (m > 0 && u > 0 && L.ids[m - 1] == R.ids[u - 1]) continue;
        bool same = true;
        for (std::size_t k = 0; k < min && same; ++k) same = L.ids[m + k] == R.ids[u + k];
        if (!same) continue;
        std::size_t len = min;
        while (m + len < L.ids.size() && u + len < R.ids.size() && L.ids[m + len] == R.ids[u + len]) {
          ++len;
          if (len % kStepsPerClockRead == 0 && tick(kStepsPerClockRead)) break;
        }
        if (stopped) break;
        bool all_blank = true;
        for (std::size_t k = 0; k < len && all_blank; ++k) all_blank = L.blank[m + k] != 0;
        if (all_blank) continue;
        if (run[m].row == rruns[rr][u].row) continue;
        matches.push_back(MoveMatch{lr, m, rr, u, len, run[m].row, rruns[rr][u].row});
      }
    }
  }

  std::sort(matches.begin(), matches.end(), [](const MoveMatch& a, const MoveMatch& b) {
    if (a.length != b.length) return a.length > b.length;
    if (a.leftRow != b.leftRow) return a.leftRow < b.leftRow;
    return a.rightRow < b.rightRow;
  });

  // Taken marks with "next free" links, so a walk over an already taken stretch costs one jump, not its length.
  const std::size_t nl = lk.size(), nr = rk.size();
  std::vector<char> ltaken(nl, 0), rtaken(nr, 0);
  std::vector<std::size_t> lnext(nl + 1), rnext(nr + 1);
  for (std::size_t i = 0; i <= nl; ++i) lnext[i] = i;
  for (std::size_t i = 0; i <= nr; ++i) rnext[i] = i;
  auto find_free = [](std::vector<std::size_t>& next, std::size_t i) {
    std::size_t root = i;
    while (next[root] != root) root = next[root];
    while (next[i] != root) {
      std::size_t up = next[i];
      next[i] = root;
      i = up;
    }
    return root;
  };
  auto take = [&](std::vector<char>& taken, std::vector<std::size_t>& next, std::size_t i) {
    taken[i] = 1;
    next[i] = i + 1;
  };
  for (const MoveMatch& mm : matches) {
    const auto& L = lv[mm.leftRun];
    const auto& R = rv[mm.rightRun];
    const std::size_t lbase = L.flat + mm.leftStart, rbase = R.flat + mm.rightStart;
    std::size_t k = 0;
    while (k < mm.length) {
      // Skip to the next position free on both sides.
      for (;;) {
        std::size_t kl = find_free(lnext, lbase + k) - lbase;
        std::size_t kr = find_free(rnext, rbase + k) - rbase;
        std::size_t nk = std::max(kl, kr);
        if (nk == k) break;
        k = nk;
        if (k >= mm.length) break;
      }
      if (k >= mm.length) break;
      std::size_t end = k;
      while (end < mm.length && !ltaken[lbase + end] && !rtaken[rbase + end]) ++end;
      const std::size_t seg = end - k;
      bool all_blank = true;
      for (std::size_t t = k; t < end && all_blank; ++t) all_blank = L.blank[mm.leftStart + t] != 0;
      if (seg >= min && !all_blank) {
        for (std::size_t t = k; t < end; ++t) {
          take(ltaken, lnext, lbase + t);
          take(rtaken, rnext, rbase + t);
        }
        const auto& lrun = lruns[mm.leftRun];
        const auto& rrun = rruns[mm.rightRun];
        MovedBlock b;
        b.leftStartLine = lrun[mm.leftStart + k].lineNo;
        b.rightStartLine = rrun[mm.rightStart + k].lineNo;
        b.lineCount = seg;
        b.leftStartRow = lrun[mm.leftStart + k].row;
        b.leftEndRow = lrun[mm.leftStart + end - 1].row;
        b.rightStartRow = rrun[mm.rightStart + k].row;
        b.rightEndRow = rrun[mm.rightStart + end - 1].row;
        blocks.push_back(b);
      }
      k = end;
    }
  }

  std::sort(blocks.begin(), blocks.end(), [](const MovedBlock& a, const MovedBlock& b) {
    if (a.leftStartRow != b.leftStartRow) return a.leftStartRow < b.leftStartRow;
    return a.rightStartRow < b.rightStartRow;
  });
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].id = i;
  }
  // Tag rows: a block's lines sit on consecutive candidate rows of one run, from its first to its last row.
  for (const MovedBlock& b : blocks) {
    for (std::uint64_t r = b.leftStartRow; r <= b.leftEndRow && r < rows.size(); ++r) rows[r].leftMovedId = b.id;
    for (std::uint64_t r = b.rightStartRow; r <= b.rightEndRow && r < rows.size(); ++r) rows[r].rightMovedId = b.id;
  }
  for (DiffHunkSummary& h : hunks) {
    if (h.endRow < h.startRow || h.endRow >= rows.size()) continue;
    if (h.kind != DiffRowKind::leftOnly && h.kind != DiffRowKind::rightOnly) continue;
    const bool left = h.kind == DiffRowKind::leftOnly;
    std::optional<std::uint64_t> id = left ? rows[h.startRow].leftMovedId : rows[h.startRow].rightMovedId;
    for (std::uint64_t r = h.startRow; id && r <= h.endRow; ++r)
      if ((left ? rows[r].leftMovedId : rows[r].rightMovedId) != id) id.reset();
    h.movedId = id;
  }
  return blocks;
}

}  // namespace paravonix::diff
